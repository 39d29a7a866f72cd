/*
 * Builds test pictures, draws them through the CPU and the GPU view renderer, and measures how far
 * two frames differ. Both renderers fill tightly packed frames of four bytes a pixel over the same
 * background, so the frames compare byte by byte. A comparison above its limit leaves PNG files
 * behind for inspection. The remaining helpers start the GPU renderer and check uniform block
 * offsets against the C++ record.
 */
#include "GpuTestKit.h"

#include <gtest/gtest.h>
#include <png.h>

// Must come before the GL header, which declares its functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "render/UViewRender.h"

namespace orvid::gputest {

ILinearImage Gradients(int w, int h, int nw, int nh) {
  auto img = TLinearImage::Create(w, h, nw > 0 ? nw : w, nh > 0 ? nh : h);
  for (int y = 0; y < h; ++y) {
    std::uint16_t* row = img->Row(y);
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      // Runs through 11 levels up to 0.08: x = 1, y = 0 gives 0.056. Red peaks below 0.98, so no
      // channel saturates and hides a difference.
      const double ripple = 0.08 * ((x * 7 + y * 3) % 11) / 10.0;
      row[3 * x] = static_cast<std::uint16_t>(65535 * std::clamp(0.9 * u * u + ripple, 0.0, 1.0));
      row[3 * x + 1] = static_cast<std::uint16_t>(65535 * std::clamp(0.6 * v + 0.2 * u + ripple * 0.5, 0.0, 1.0));
      row[3 * x + 2] = static_cast<std::uint16_t>(65535 * std::clamp(0.7 * (1 - u) * v + 0.05, 0.0, 1.0));
    }
  }
  return img;
}

ILinearImage Asymmetric(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y) {
    std::uint16_t* row = img->Row(y);
    for (int x = 0; x < w; ++x) {
      // Integer division: 40 x 30 gives a block of 10 x 6, and a picture less than 4 wide or 5
      // high gets none.
      const bool block = x < w / 4 && y < h / 5;
      const double ramp = 0.1 + 0.6 * x / w + 0.2 * y / h;
      row[3 * x] = static_cast<std::uint16_t>(65535 * (block ? 0.95 : ramp));
      row[3 * x + 1] = static_cast<std::uint16_t>(65535 * (block ? 0.2 : ramp * 0.8));
      row[3 * x + 2] = static_cast<std::uint16_t>(65535 * (block ? 0.1 : 0.3 * y / h));
    }
  }
  return img;
}

TFrame CpuFrame(const ILinearImage& img, const TView& v, const IDevelopLookRef& look, const IGeometry& geo,
                const IDisplayTransform& display) {
  TFrame f(v.W, v.H);
  RenderLinearView(img, v.Zoom, v.OX, v.OY, f.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, kBack, look, geo,
                   display);
  return f;
}

TFrame GpuFrame(TGpuRenderer& gpu, const ILinearImage& img, const TView& v, const IDevelopLookRef& look,
                const IGeometry& geo) {
  TFrame f(v.W, v.H);
  const bool ok =
      gpu.Render(img, v.Zoom, v.OX, v.OY, f.Bytes.data(), std::int64_t{v.W} * 4, v.W, v.H, kBack, look, geo, nullptr);
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. The frame still comes back after a refusal.
  EXPECT_TRUE(ok) << "refused: reason " << static_cast<int>(gpu.LastReason()) << ", " << gpu.LastError();
  return f;
}

void WritePng(const std::string& path, const TFrame& f) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so the calls below need no checks of their own.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.W), static_cast<png_uint_32>(f.H), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The frame stores blue first while PNG wants red first; this has to be set before the first
  // row.
  png_set_bgr(png);
  for (int y = 0; y < f.H; ++y) png_write_row(png, const_cast<png_bytep>(f.At(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

int LargestDifference(const TFrame& a, const TFrame& b, const std::string& name, int limit) {
  // Above any byte difference, so frames of unequal size fail every limit up to 255.
  if (a.W != b.W || a.H != b.H) return 256;
  int worst = 0;
  TFrame diff(a.W, a.H);
  for (std::size_t i = 0; i < a.Bytes.size(); ++i) {
    const int d = std::abs(int(a.Bytes[i]) - int(b.Bytes[i]));
    worst = std::max(worst, d);
    // A difference of 1 shows as 32, and 8 or more as 255. Alpha is set opaque to keep the picture
    // visible, yet alpha differences still count in worst.
    diff.Bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(std::min(255, d * 32));
  }
  if (worst > limit) {
    const std::filesystem::path dir = std::filesystem::path(ORVID_TEST_BINARY_DIR) / "gpu-differences";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    WritePng((dir / (name + "-gpu.png")).string(), a);
    WritePng((dir / (name + "-cpu.png")).string(), b);
    WritePng((dir / (name + "-diff.png")).string(), diff);
  }
  return worst;
}

void ExpectBlockLayout(unsigned prog, const char* block, std::initializer_list<TMember> members, std::size_t size) {
  for (const TMember& m : members) {
    const GLuint index = glGetProgramResourceIndex(prog, GL_UNIFORM, m.Name);
    ASSERT_NE(index, GL_INVALID_INDEX) << m.Name;
    const GLenum props[] = {GL_OFFSET};
    // Minus one can't match a record offset, so a query that writes nothing fails the check.
    GLint offset = -1;
    glGetProgramResourceiv(prog, GL_UNIFORM, index, 1, props, 1, nullptr, &offset);
    EXPECT_EQ(offset, static_cast<GLint>(m.Offset)) << m.Name;
  }
  const GLuint index = glGetProgramResourceIndex(prog, GL_UNIFORM_BLOCK, block);
  ASSERT_NE(index, GL_INVALID_INDEX) << block;
  const GLenum sizeProp[] = {GL_BUFFER_DATA_SIZE};
  GLint bytes = 0;
  glGetProgramResourceiv(prog, GL_UNIFORM_BLOCK, index, 1, sizeProp, 1, nullptr, &bytes);
  EXPECT_EQ(bytes, static_cast<GLint>(size)) << block;
}

void InitOrFail(TGpuRenderer& gpu) {
  ASSERT_TRUE(gpu.Init()) << "no OpenGL renderer: " << gpu.LastError();
}

}  // namespace orvid::gputest
