# The layers of the player and its tools, one folder each, lowest first, and
# the layers each one builds on directly. A layer may include and call what
# its own folder and every layer beneath it (directly or through another)
# offer, nothing above or beside it. Read by the build, which makes a library
# per layer that sees only those folders, and by cmake/check_layers.cmake, the
# test that reads every #include against the same table.
set(QBX_LAYERS format common platform board jtag interp image sim wiring app
    qbxtool/svf qbxtool/compiler qbxtool/inspect qbxtool/bridge qbxtool/cli)
set(QBX_USES_format "")
set(QBX_USES_common format)
set(QBX_USES_platform common)
set(QBX_USES_board platform)
set(QBX_USES_jtag board format)
set(QBX_USES_interp jtag format)
set(QBX_USES_image interp)
set(QBX_USES_sim board format)
set(QBX_USES_wiring sim)
set(QBX_USES_app image sim wiring)
# qbxtool: the SVF reader and writer, the compiler (SVF to QBX), the
# inspection tools that play a file on the oracle board (dump, decompile,
# estimate), the bridge that serves a board's lines to remote_bitbang
# clients, and the command line above them all.
set(QBX_USES_qbxtool/svf format)
set(QBX_USES_qbxtool/compiler format)
set(QBX_USES_qbxtool/inspect app)
set(QBX_USES_qbxtool/bridge jtag)
set(QBX_USES_qbxtool/cli qbxtool/svf qbxtool/compiler qbxtool/inspect qbxtool/bridge)

# Files that reach above their layer, each with the one folder it may reach
# ("FILE=FOLDER"); none today.
set(QBX_LAYER_ALLOWANCES "")

# The layers `layer` may use: those it names and, through them, theirs.
function(qbx_layer_closure layer out)
  set(result "")
  set(todo ${QBX_USES_${layer}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST result)
      list(APPEND result ${next})
      list(APPEND todo ${QBX_USES_${next}})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
