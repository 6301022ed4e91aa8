// Placeholder until the report lands: plays the built-in image only.
#include "app/identify.h"

#include "image/loader.h"

namespace qbx {

ResultCode run_identification(Context& ctx) {
  std::fputs("\nReading PLD contents... \n", ctx.out);
  return load_and_play(ctx, "id");
}

}  // namespace qbx
