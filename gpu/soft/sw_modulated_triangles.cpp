// The span writers of flat textured triangles modulated by their colour,
// kept in a unit of their own as the shaded ones are
// (sw_shaded_triangles.cpp).
#include "gpu/soft/sw_tex_spans.h"

namespace sw {
namespace tri {

Rasters pick_modulated_textured(int depth, bool filter, int semi) {
    return TexPick<false, true>::pick(depth, filter, semi);
}

}  // namespace tri
}  // namespace sw
