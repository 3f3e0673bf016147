// The span writers of shaded textured triangles, kept in a unit of their
// own: each depth and blend mode is a writer of its own, and compiling them
// apart from the unshaded ones keeps each unit quick to build.
#include "gpu/soft/sw_tex_spans.h"

namespace sw {
namespace tri {

Rasters pick_shaded_textured(int depth, bool filter, int semi) { return TexPick<true, true>::pick(depth, filter, semi); }

}  // namespace tri
}  // namespace sw
