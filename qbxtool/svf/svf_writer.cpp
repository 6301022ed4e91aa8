/*
 * Turns operations into SVF statements appended to a text buffer, which write_svf returns whole
 * and a streaming caller can empty with take() between operations. The end states last written for
 * DR and IR scans outlive take(), so one writer must see all operations of a text in playing
 * order.
 */
#include "qbxtool/svf/svf_writer.h"

#include <cinttypes>
#include <cstdio>

namespace qbxtool {
namespace {

using qbxfmt::Tap;
using qbxfmt::TapOp;

std::string number(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The mark covers one line only, so the text must hold no newline: what followed it would be read
// as statements.
void comment(std::string& out, const std::string& text) {
  out += "! " + text + "\n";
}

}  // namespace

SvfWriter::SvfWriter(const std::vector<std::string>& header) {
  for (const std::string& h : header) comment(text_, h);
  // The whole shift of each scan is in its own bits.
  text_ += "HDR 0;\nHIR 0;\nTDR 0;\nTIR 0;\n";
}

void SvfWriter::op(const TapOp& op) {
  std::string& out = text_;
  {
    switch (op.kind) {
      case TapOp::Kind::Scan: {
        const int r = op.ir ? 1 : 0;
        // Index 1 is IR, 0 is DR. SVF end states are sticky, so one is written before the first
        // scan of its kind and then on a change: two DR scans ending in IDLE share one ENDDR.
        if (!end_known_[r] || end_state_[r] != op.end) {
          out += std::string(op.ir ? "ENDIR " : "ENDDR ") + qbxfmt::tap_svf_name(op.end) + ";\n";
          end_known_[r] = true;
          end_state_[r] = op.end;
        }
        out += std::string(op.ir ? "SIR " : "SDR ") + std::to_string(op.tdi.length) + " TDI (" +
               qbxfmt::bits_to_svf_hex(op.tdi) + ")";
        // MASK is sticky as well; giving it with each TDO keeps an earlier scan's mask from
        // applying here.
        if (op.has_tdo) {
          out += " TDO (" + qbxfmt::bits_to_svf_hex(op.tdo) + ") MASK (" + qbxfmt::bits_to_svf_hex(op.mask) + ")";
        }
        out += ";\n";
        break;
      }
      case TapOp::Kind::Move:
        out += std::string("STATE");
        for (Tap s : op.path) out += std::string(" ") + qbxfmt::tap_svf_name(s);
        // A path that already finishes in the end state must not name it twice; an empty path to
        // IDLE gives STATE IDLE.
        if (op.path.empty() || op.path.back() != op.end) out += std::string(" ") + qbxfmt::tap_svf_name(op.end);
        out += ";\n";
        break;
      case TapOp::Kind::Clocks: {
        char buf[160];
        std::snprintf(buf, sizeof buf, "RUNTEST %s %" PRIu64 " TCK ENDSTATE %s;\n", qbxfmt::tap_svf_name(op.run),
                      op.count, qbxfmt::tap_svf_name(op.end));
        out += buf;
        break;
      }
      case TapOp::Kind::Wait:
        // 0.05 seconds comes out as 5.000000E-02 SEC.
        out += std::string("RUNTEST ") + qbxfmt::tap_svf_name(op.run) + " " + number("%.6E", op.seconds) +
               " SEC ENDSTATE " + qbxfmt::tap_svf_name(op.end) + ";\n";
        break;
      case TapOp::Kind::Frequency:
        out += op.hz > 0 ? "FREQUENCY " + number("%.6E", op.hz) + " HZ;\n" : std::string("FREQUENCY;\n");
        break;
      case TapOp::Kind::Comment:
        comment(out, op.text);
        break;
      case TapOp::Kind::Fixed:
        // Never produced by the recorder: the scans carry every bit.
        break;
    }
  }
}

std::string write_svf(const std::vector<TapOp>& ops, const std::vector<std::string>& header) {
  SvfWriter w(header);
  for (const TapOp& op : ops) w.op(op);
  return w.take();
}

}  // namespace qbxtool
