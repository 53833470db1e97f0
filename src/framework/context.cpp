/*
 * Copies the generated configuration constants into a Context, attaches the embedded asset table
 * and returns the result as a shared pointer to const.
 */
#include "framework/context.h"

#include "zolan_config.gen.h"

namespace framework {

std::shared_ptr<const Context> generate_context() {
  namespace cfg = zolan::config;
  auto ctx = std::make_shared<Context>();
  ctx->product_name = cfg::kProductName;
  ctx->identifier = cfg::kIdentifier;
  ctx->version = cfg::kVersion;
  const auto& w = cfg::kMainWindow;
  // Filled by position, so the order must follow the fields of WindowOptions.
  ctx->main_window = WindowOptions{
      std::string(w.label), std::string(w.title), w.width, w.height, w.min_width, w.min_height,
      w.max_width, w.max_height, w.center, w.resizable, w.focus, w.focusable, w.transparent,
      w.visible, w.decorations, w.always_on_top, w.skip_taskbar, w.background_throttling};
  ctx->assets = &embedded::table();
  // Needs ctx->assets, so the table is attached first.
  ctx->csp = embedded::build_csp(*ctx->assets);
  return ctx;
}

}  // namespace framework
