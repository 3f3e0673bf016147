// The GL entry points the OpenGL renderer calls, resolved once through the
// window system's loader (SDL) when the renderer comes up. Declarations come
// from the Khronos core-profile header; nothing links libGL.
#pragma once

#include <GL/glcorearb.h>

namespace glr {

// X(TYPE, Name): the pointer type PFNGL<TYPE>PROC and the GL name gl<Name>.
#define GLR_REQUIRED(X)                                     \
    X(GETSTRING, GetString)                                 \
    X(GETERROR, GetError)                                   \
    X(GETINTEGERV, GetIntegerv)                             \
    X(ENABLE, Enable)                                       \
    X(DISABLE, Disable)                                     \
    X(VIEWPORT, Viewport)                                   \
    X(SCISSOR, Scissor)                                     \
    X(CLEAR, Clear)                                         \
    X(CLEARCOLOR, ClearColor)                               \
    X(CLEARSTENCIL, ClearStencil)                           \
    X(CLEARDEPTH, ClearDepth)                               \
    X(DEPTHMASK, DepthMask)                                 \
    X(DEPTHFUNC, DepthFunc)                                 \
    X(COLORMASK, ColorMask)                                 \
    X(STENCILMASK, StencilMask)                             \
    X(STENCILFUNC, StencilFunc)                             \
    X(STENCILOP, StencilOp)                                 \
    X(LINEWIDTH, LineWidth)                                 \
    X(PIXELSTOREI, PixelStorei)                             \
    X(READPIXELS, ReadPixels)                               \
    X(READBUFFER, ReadBuffer)                               \
    X(DRAWBUFFER, DrawBuffer)                               \
    X(FINISH, Finish)                                       \
    X(FLUSH, Flush)                                         \
    X(GENTEXTURES, GenTextures)                             \
    X(DELETETEXTURES, DeleteTextures)                       \
    X(BINDTEXTURE, BindTexture)                             \
    X(TEXPARAMETERI, TexParameteri)                         \
    X(TEXIMAGE2D, TexImage2D)                               \
    X(TEXSUBIMAGE2D, TexSubImage2D)                         \
    X(COPYTEXSUBIMAGE2D, CopyTexSubImage2D)                 \
    X(DRAWARRAYS, DrawArrays)                               \
    X(CREATESHADER, CreateShader)                           \
    X(SHADERSOURCE, ShaderSource)                           \
    X(COMPILESHADER, CompileShader)                         \
    X(GETSHADERIV, GetShaderiv)                             \
    X(GETSHADERINFOLOG, GetShaderInfoLog)                   \
    X(DELETESHADER, DeleteShader)                           \
    X(CREATEPROGRAM, CreateProgram)                         \
    X(ATTACHSHADER, AttachShader)                           \
    X(LINKPROGRAM, LinkProgram)                             \
    X(GETPROGRAMIV, GetProgramiv)                           \
    X(GETPROGRAMINFOLOG, GetProgramInfoLog)                 \
    X(USEPROGRAM, UseProgram)                               \
    X(GETUNIFORMLOCATION, GetUniformLocation)               \
    X(UNIFORM1I, Uniform1i)                                 \
    X(UNIFORM1F, Uniform1f)                                 \
    X(UNIFORM2I, Uniform2i)                                 \
    X(UNIFORM4I, Uniform4i)                                 \
    X(UNIFORM2F, Uniform2f)                                 \
    X(UNIFORM4F, Uniform4f)                                 \
    X(UNIFORM3F, Uniform3f)                                 \
    X(UNIFORM4FV, Uniform4fv)                               \
    X(BLENDCOLOR, BlendColor)                               \
    X(BLENDFUNCSEPARATE, BlendFuncSeparate)                 \
    X(BLENDEQUATIONSEPARATE, BlendEquationSeparate)         \
    X(GENVERTEXARRAYS, GenVertexArrays)                     \
    X(BINDVERTEXARRAY, BindVertexArray)                     \
    X(DELETEVERTEXARRAYS, DeleteVertexArrays)               \
    X(ACTIVETEXTURE, ActiveTexture)                         \
    X(GENBUFFERS, GenBuffers)                               \
    X(DELETEBUFFERS, DeleteBuffers)                         \
    X(BINDBUFFER, BindBuffer)                               \
    X(BUFFERDATA, BufferData)                               \
    X(VERTEXATTRIBPOINTER, VertexAttribPointer)             \
    X(ENABLEVERTEXATTRIBARRAY, EnableVertexAttribArray)     \
    X(BINDFRAGDATALOCATIONINDEXED, BindFragDataLocationIndexed) \
    X(GENFRAMEBUFFERS, GenFramebuffers)                     \
    X(BINDFRAMEBUFFER, BindFramebuffer)                     \
    X(DELETEFRAMEBUFFERS, DeleteFramebuffers)               \
    X(FRAMEBUFFERTEXTURE2D, FramebufferTexture2D)           \
    X(CHECKFRAMEBUFFERSTATUS, CheckFramebufferStatus)       \
    X(BLITFRAMEBUFFER, BlitFramebuffer)                     \
    X(GENRENDERBUFFERS, GenRenderbuffers)                   \
    X(DELETERENDERBUFFERS, DeleteRenderbuffers)             \
    X(BINDRENDERBUFFER, BindRenderbuffer)                   \
    X(RENDERBUFFERSTORAGE, RenderbufferStorage)             \
    X(FRAMEBUFFERRENDERBUFFER, FramebufferRenderbuffer)     \
    X(GENERATEMIPMAP, GenerateMipmap)

// Entry points the renderer can start without: api_load stores whatever the lookup returns, null
// included, and still succeeds. Each call through one of these therefore needs a null test first,
// as delete_program does for DeleteProgram and build_programs does for GetUniformfv and
// GetUniformiv. Moving a name up to the required list makes start-up fail where the driver lacks
// it; moving one down here means adding tests at its call sites.
#define GLR_OPTIONAL(X)                 \
    X(DELETEPROGRAM, DeleteProgram)     \
    X(FENCESYNC, FenceSync)             \
    X(DELETESYNC, DeleteSync)           \
    X(CLIENTWAITSYNC, ClientWaitSync)   \
    X(WAITSYNC, WaitSync)               \
    X(GETFRAMEBUFFERATTACHMENTPARAMETERIV, GetFramebufferAttachmentParameteriv) \
    X(GETUNIFORMFV, GetUniformfv)       \
    X(GETUNIFORMIV, GetUniformiv)

// Holds one pointer per entry of the two lists. The loader expands the same lists, so adding a
// line to a list both declares the member and resolves it, and the two cannot drift apart. The
// struct is plain data, which lets api_load fill a local one and copy it over the live table in a
// single assignment.
struct Api {
// For example, X(CLEAR, Clear) becomes PFNGLCLEARPROC Clear = nullptr. The initialiser matters:
// api_clear assigns a fresh Api{} and counts on that being null throughout.
#define GLR_POINTER(T, N) PFNGL##T##PROC N = nullptr;
    // Both lists expand into the same struct, so a name may stand in one of them only; listed
    // twice, it would declare the member twice and not compile.
    GLR_REQUIRED(GLR_POINTER)
    GLR_OPTIONAL(GLR_POINTER)
#undef GLR_POINTER
};

// The one live table, which the renderer's GL calls go through. init_context fills it once a
// context is current, and destroy_context empties it again. A call made before the load or after
// the clear would jump through a null pointer, so code that can run at such times has to test
// s.context or s.ready first.
extern Api gl;

// Resolves every entry point through `lookup`; false when a required one is
// missing (`missing` then names the first).
bool api_load(void* (*lookup)(const char* name), const char** missing);
// Sets every pointer back to null. GL objects must be deleted before this runs, because the delete
// calls go through the same table; destroy_context therefore calls it last, after free_objects has
// done its work.
void api_clear();

}  // namespace glr
