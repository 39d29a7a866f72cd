/*
 * Compares the memory layout that the linked view program reports with the C++ records that fill
 * its buffers, and checks how context scopes nest. The layout tests create a context, make it
 * current through a scope, build the program and query it by name, all while that scope is alive,
 * since GL calls need a current context. A mismatch here would mean the shader reads a field from
 * the wrong bytes, which no compiler would report.
 */
#include <gtest/gtest.h>

// Has to stand before glcorearb.h, which declares functions such as glGetProgramResourceiv only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/glcorearb.h>

#include <cstddef>
#include <string>

#include "GpuTestKit.h"
#include "develop/UGpuLookDesc.h"
#include "render/gpu/UGlContext.h"
#include "render/gpu/UViewShader.h"

namespace orvid {
namespace {

// The field's own name is used as the shader's member name, so both sides must spell it alike.
// VIEW(Zoom) gives "Zoom" and the offset of TViewConstants::Zoom.
#define VIEW(f) gputest::TMember{#f, offsetof(TViewConstants, f)}

// Every member of "View" sits where the C++ record puts it.
TEST(GpuProgram, ViewBlockMatchesTheConstantsRecord) {
  TGlContext gl;
  ASSERT_TRUE(gl.Create(false)) << gl.Error();
  TGlContext::TScope scope(gl);
  ASSERT_TRUE(scope.Ok());
  std::string error;
  const GLuint prog = BuildViewProgram(error);
  ASSERT_NE(prog, 0u) << error;

  // The C++ offsets come from this handwritten list, so a new field of the record needs an entry
  // here, padding included.
  gputest::ExpectBlockLayout(prog, "View", {
      VIEW(DestW),    VIEW(DestH),      VIEW(ColStart),   VIEW(ColEnd),     VIEW(RowStart),   VIEW(RowEnd),
      VIEW(LevelW),   VIEW(LevelH),     VIEW(Zoom),       VIEW(OriginX),    VIEW(OriginY),    VIEW(ScaleX),
      VIEW(ScaleY),   VIEW(Nearest),    VIEW(HasLook),    VIEW(GlobalLook), VIEW(Back),       VIEW(M0),
      VIEW(M1),       VIEW(M2),         VIEW(MaskCount),  VIEW(NeedsLum),   VIEW(DisplayLut), VIEW(Pad1),
      VIEW(GeoOn),    VIEW(GeoRot),     VIEW(GeoFlipH),   VIEW(GeoFlipV),   VIEW(GeoSW),      VIEW(GeoSH),
      VIEW(GeoOW),    VIEW(GeoOH),      VIEW(GeoCos),     VIEW(GeoSin),     VIEW(GeoA),       VIEW(GeoB),
      VIEW(GeoHW),    VIEW(GeoHH),      VIEW(GeoCropL),   VIEW(GeoCropT),   VIEW(IM0),        VIEW(IM1),
      VIEW(IM2),      VIEW(RedEyeOffset), VIEW(RedEyeCount), VIEW(NeedsColor), VIEW(Pad2),   VIEW(LensOn),
      VIEW(LensDist), VIEW(LensTcaR),   VIEW(LensTcaB),   VIEW(LensVig),    VIEW(LensCX),     VIEW(LensCY),
      VIEW(LensNorm), VIEW(LensZoom),   VIEW(SpotOffset), VIEW(SpotCount),  VIEW(VigOn),      VIEW(VigAmount),
      VIEW(VigMid),   VIEW(VigRound),   VIEW(VigFeather), VIEW(VigHigh),    VIEW(OutW),       VIEW(OutH),
      VIEW(Pad3),     VIEW(WS0),        VIEW(WS1),        VIEW(WS2),
  }, sizeof(TViewConstants));
  glDeleteProgram(prog);
}

struct TBufferMember {
  const char* Name;  // as the program names the buffer variable
  std::size_t Offset;
  std::size_t Stride;  // of the record array
};

// Shader and C++ names differ in these records, so both are given: LOOK("gr", GainR) asks for
// "Looks[0].gr" and expects the offset of GainR. Element 0 stands for the whole array, because GL
// lists only the first element of a top-level array of records.
#define LOOK(g, f) TBufferMember{"Looks[0]." g, offsetof(TGpuLookCfg, f), sizeof(TGpuLookCfg)}
#define MASK(g, f) TBufferMember{"Masks[0]." g, offsetof(TGpuMaskCfg, f), sizeof(TGpuMaskCfg)}
#define COMP(g, f) TBufferMember{"Comps[0]." g, offsetof(TGpuCompCfg, f), sizeof(TGpuCompCfg)}

// The storage records read the bytes the look description packs.
TEST(GpuProgram, StorageRecordsMatchTheLookDescription) {
  TGlContext gl;
  ASSERT_TRUE(gl.Create(false)) << gl.Error();
  TGlContext::TScope scope(gl);
  std::string error;
  const GLuint prog = BuildViewProgram(error);
  ASSERT_NE(prog, 0u) << error;
  // The shader's a, b and c read consecutive 16-byte parts of the one C++ array P, hence the added
  // 16 and 32. Luts and MapData are bare float arrays, so their offset is 0 and their stride is
  // one float.
  const TBufferMember members[] = {
      LOOK("gr", GainR),        LOOK("gg", GainG),          LOOK("gb", GainB),           LOOK("sat", Saturation),
      LOOK("vib", Vibrance),    LOOK("flags", Flags),       LOOK("toneOff", ToneOffset), LOOK("lumaOff", LumaOffset),
      LOOK("chanOff", ChannelOffset), LOOK("mixOff", MixerOffset), LOOK("gradeOff", GradeOffset),
      LOOK("grainOff", GrainOffset),
      MASK("compFirst", CompFirst), MASK("compCount", CompCount), MASK("lookIndex", LookIndex), MASK("flags", Flags),
      MASK("density", Density),
      COMP("kind", Kind),       COMP("op", Op),             COMP("a", P),
      TBufferMember{"Comps[0].b", offsetof(TGpuCompCfg, P) + 16, sizeof(TGpuCompCfg)},
      TBufferMember{"Comps[0].c", offsetof(TGpuCompCfg, P) + 32, sizeof(TGpuCompCfg)},
      TBufferMember{"Luts[0]", 0, sizeof(float)},
      TBufferMember{"MapData[0]", 0, sizeof(float)},
  };
  for (const TBufferMember& m : members) {
    const GLuint index = glGetProgramResourceIndex(prog, GL_BUFFER_VARIABLE, m.Name);
    ASSERT_NE(index, GL_INVALID_INDEX) << m.Name;
    // A record array has a top-level stride; a plain float array has only its element stride.
    const GLenum props[] = {GL_OFFSET, GL_TOP_LEVEL_ARRAY_STRIDE, GL_ARRAY_STRIDE};
    // No valid offset or stride is -1, so a query that writes nothing fails the checks below.
    GLint values[3] = {-1, -1, -1};
    glGetProgramResourceiv(prog, GL_BUFFER_VARIABLE, index, 3, props, 3, nullptr, values);
    EXPECT_EQ(values[0], static_cast<GLint>(m.Offset)) << m.Name;
    // For "Looks[0].gr" the top-level stride is the record size and is used. For "Luts[0]" it is
    // 0, so the element stride is compared instead.
    EXPECT_EQ(values[1] != 0 ? values[1] : values[2], static_cast<GLint>(m.Stride)) << m.Name;
  }
  glDeleteProgram(prog);
}

// The caller's current context is current again once the renderer's scope ends, and no context
// when the caller had none.
TEST(GpuProgram, ScopeGivesTheCallersContextBack) {
  // Creating the two contexts must leave neither of them current, or the last check of this test
  // would find one.
  TGlContext a, b;
  ASSERT_TRUE(a.Create(false)) << a.Error();
  ASSERT_TRUE(b.Create(false)) << b.Error();
  {
    TGlContext::TScope outer(a);
    ASSERT_TRUE(outer.Ok());
    EXPECT_EQ(eglGetCurrentContext(), a.Handle());
    {
      // Entered while a is still current, so this scope has to remember a and restore it, not
      // merely release b.
      TGlContext::TScope inner(b);
      ASSERT_TRUE(inner.Ok());
      EXPECT_EQ(eglGetCurrentContext(), b.Handle());
    }
    EXPECT_EQ(eglGetCurrentContext(), a.Handle());
  }
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

}  // namespace
}  // namespace orvid
