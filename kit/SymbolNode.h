#pragma once
// What a symbol's snapshot draws: one texture node, inside the colour matrix a
// theme's symbolic icon comes in. The build's symbol PNGs are that texture,
// and the kit tints that texture, so both find it the same way.
#include <gtk/gtk.h>

namespace mrf {

// The texture node of `node` (not a new reference); null when it drew anything else.
inline GskRenderNode* symbolTextureNode(GskRenderNode* node) {
  if (node && gsk_render_node_get_node_type(node) == GSK_COLOR_MATRIX_NODE) node = gsk_color_matrix_node_get_child(node);
  return node && gsk_render_node_get_node_type(node) == GSK_TEXTURE_NODE ? node : nullptr;
}

}  // namespace mrf
