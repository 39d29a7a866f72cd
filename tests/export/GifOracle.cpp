/*
 * Reads GIF files for the tests in two independent ways. One hands the bytes to giflib through a
 * memory callback and copies the screen, palettes and frames into plain vectors, so the result
 * outlives the giflib handle. The other walks the block structure by hand as far as the first
 * image and joins its LZW sub-blocks without decoding them. The two share no state.
 */
#include "export/GifOracle.h"

#include <gif_lib.h>

#include <cstring>

namespace orvid::test {
namespace {

struct TSource {
  const std::vector<std::uint8_t>* File;
  std::size_t Pos = 0;
};

// Gives fewer than n bytes at the end of the file, which giflib takes as a failed read. Pos never
// passes the size, so the subtraction cannot wrap.
int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<TSource*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->File->size() - s->Pos);
  std::memcpy(out, s->File->data() + s->Pos, take);
  s->Pos += take;
  return static_cast<int>(take);
}

std::vector<std::uint8_t> Colors(const ColorMapObject* map) {
  std::vector<std::uint8_t> out;
  if (map == nullptr) return out;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back(map->Colors[i].Red);
    out.push_back(map->Colors[i].Green);
    out.push_back(map->Colors[i].Blue);
  }
  return out;
}

}  // namespace

TGifRead ReadGifWithGiflib(const std::vector<std::uint8_t>& file) {
  TGifRead r;
  // giflib keeps only the address as UserData, so this object has to live until the handle is
  // closed.
  TSource source{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  if (gif == nullptr) {
    r.Error = GifErrorString(error);
    return r;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    r.Error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return r;
  }
  r.Width = gif->SWidth;
  r.Height = gif->SHeight;
  r.Palette = Colors(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    TGifFrameRead f;
    f.Left = image.ImageDesc.Left;
    f.Top = image.ImageDesc.Top;
    f.Width = image.ImageDesc.Width;
    f.Height = image.ImageDesc.Height;
    f.Palette = Colors(image.ImageDesc.ColorMap);
    // RasterBits holds one byte per pixel. The cast comes before the product so that it is
    // computed in size_t, and the copy is needed because closing the handle frees the raster.
    f.Indices.assign(image.RasterBits, image.RasterBits + static_cast<std::size_t>(f.Width) * f.Height);
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      bool found = false;
      for (int k = 0; k < image.ExtensionBlockCount; ++k)
        found = found || image.ExtensionBlocks[k].Function == GRAPHICS_EXT_FUNC_CODE;
      if (found) {
        // Without a control block the frame keeps -1, -1 and -2, so a test can tell a missing
        // block from a zero delay, and from a block without a transparent colour, which giflib
        // gives as -1.
        f.DelayCs = gcb.DelayTime;
        f.Disposal = gcb.DisposalMode;
        f.Transparent = gcb.TransparentColor;
      }
    }
    // giflib keeps the application extension with the frame that follows it.
    for (int k = 0; k + 1 < image.ExtensionBlockCount; ++k) {
      const ExtensionBlock& e = image.ExtensionBlocks[k];
      if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
          std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0) {
        // The loop above stops one short, so block k + 1 exists. Its bytes 1 and 2 are the count,
        // low byte first: 01 05 00 gives 5.
        const ExtensionBlock& sub = image.ExtensionBlocks[k + 1];
        r.Loops = true;
        if (sub.ByteCount >= 3) r.LoopCount = sub.Bytes[1] | (sub.Bytes[2] << 8);
      }
    }
    r.Frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &error);
  r.Ok = true;
  return r;
}

std::vector<std::uint8_t> GifFirstImageLzw(const std::vector<std::uint8_t>& f, int& minCodeSize) {
  std::vector<std::uint8_t> out;
  minCodeSize = -1;
  if (f.size() < 13) return out;
  std::size_t i = 13;
  // The low three bits n mean 2 << n entries of three bytes. With n = 7 that is 256 entries or 768
  // bytes, so i moves from 13 to 781.
  if (f[10] & 0x80) i += 3u * (2u << (f[10] & 7));
  while (i < f.size()) {
    if (f[i] == 0x21) {  // extension: label, then sub-blocks
      i += 2;
      while (i < f.size() && f[i] != 0) i += f[i] + 1u;
      ++i;
      continue;
    }
    // The trailer byte also ends up here, so a file without an image gives an empty vector and
    // leaves minCodeSize at -1.
    if (f[i] != 0x2C || i + 10 > f.size()) return {};
    const std::uint8_t packed = f[i + 9];
    i += 10;
    if (packed & 0x80) i += 3u * (2u << (packed & 7));
    if (i >= f.size()) return {};
    minCodeSize = f[i++];
    while (i < f.size() && f[i] != 0) {
      const std::size_t n = f[i];
      // A sub-block cut off by the end of the file drops what was joined so far, though
      // minCodeSize is already set by then.
      if (i + 1 + n > f.size()) return {};
      out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(i + 1),
                 f.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
      i += n + 1;
    }
    return out;
  }
  return out;
}

}  // namespace orvid::test
