// Build-time generator: decodes a PNG into 8-bit RGBA and writes a C++ source that defines
// shell::default_window_icon(). gdk-pixbuf is used here only, so the executables do not link it.
// The pixels go in brotli-compressed: raw, they were a megabyte of the executable that stayed
// mapped after the one copy the application keeps. A larger square image is scaled down.
//
// With --hicolor it also writes the icon theme's sizes, DIR/<N>x<N>/apps/NAME.png for every
// usual size from 16 to 512, which the bundle carries and `--install` puts in place.
//
//   embed_icon --input icon.png --output FILE.cpp --size 512 [--hicolor DIR --name NAME]

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "byte_literal.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_icon: " << message << "\n";
  std::exit(1);
}

constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

void write_hicolor(GdkPixbuf* source, const std::filesystem::path& root, const std::string& name) {
  for (int size : kHicolorSizes) {
    const std::filesystem::path folder =
        root / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) die(folder.string() + ": " + ec.message());
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    if (!scaled) die("cannot scale the icon to " + std::to_string(size));
    GError* error = nullptr;
    const std::string file = (folder / (name + ".png")).string();
    const gboolean saved =
        gdk_pixbuf_save(scaled, file.c_str(), "png", &error, "compression", "9", nullptr);
    g_object_unref(scaled);
    if (!saved) die(file + ": " + (error ? error->message : "cannot write"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, hicolor, name;
  int size = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--input") {
      input = argv[i + 1];
    } else if (arg == "--output") {
      output = argv[i + 1];
    } else if (arg == "--size") {
      size = std::atoi(argv[i + 1]);
    } else if (arg == "--hicolor") {
      hicolor = argv[i + 1];
    } else if (arg == "--name") {
      name = argv[i + 1];
    } else {
      die("unknown option " + arg);
    }
  }
  if (input.empty() || output.empty() || size <= 0 || argc % 2 == 0 ||
      hicolor.empty() != name.empty()) {
    die("usage: embed_icon --input icon.png --output FILE.cpp --size N [--hicolor DIR --name "
        "NAME]");
  }

  GError* error = nullptr;
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(input.c_str(), &error);
  if (!decoded) die(input + ": " + (error ? error->message : "cannot decode"));
  // Opaque images get an alpha channel of 255 so that the output is always RGBA.
  GdkPixbuf* full = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  if (!full) die(input + ": cannot convert to RGBA");
  if (gdk_pixbuf_get_width(full) != gdk_pixbuf_get_height(full) ||
      gdk_pixbuf_get_width(full) < size) {
    die(input + " is " + std::to_string(gdk_pixbuf_get_width(full)) + " x " +
        std::to_string(gdk_pixbuf_get_height(full)) + ", want a square of at least " +
        std::to_string(size) + " x " + std::to_string(size));
  }
  if (!hicolor.empty()) write_hicolor(full, hicolor, name);
  GdkPixbuf* pixbuf = full;
  if (gdk_pixbuf_get_width(full) != size) {
    pixbuf = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
    g_object_unref(full);
    if (!pixbuf) die("cannot scale the icon to " + std::to_string(size));
  }

  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    die(input + ": not 8-bit RGBA after decoding");
  }

  // Rows may be padded; the output is packed.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
    rgba.insert(rgba.end(), row, row + static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(pixbuf);

  // A 64 KiB window: at start-up the decoder then allocates and faults in a small ring buffer
  // instead of one the size of the image, which made decoding twice as slow as a copy.
  constexpr int kWindowBits = 16;
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(rgba.size()));
  std::size_t compressed_size = compressed.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, rgba.size(),
                             rgba.data(), &compressed_size, compressed.data())) {
    die("brotli compression failed");
  }
  compressed.resize(compressed_size);

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << "// Generated by tools/embed_icon from " << input << ". Do not edit.\n"
      << "#include <brotli/decode.h>\n\n"
         "#include <cstdint>\n"
         "#include <memory>\n"
         "#include <utility>\n"
         "#include <vector>\n\n"
         "#include \"shell/default_icon.h\"\n\n"
         "namespace halverd::shell {\n"
         "namespace {\n\n"
         "constexpr std::uint32_t kWidth = "
      << width << ";\nconstexpr std::uint32_t kHeight = " << height
      << ";\n// Four bytes per pixel, row by row, brotli-compressed.\n"
         "constexpr unsigned char kCompressedRgba[] =\n";
  halverd::tools::write_byte_literal(out, compressed, 64);
  out << "    ;\n\n"
         "}  // namespace\n\n"
         "std::shared_ptr<const platform::Image> default_window_icon() {\n"
         "  static const auto icon = []() -> std::shared_ptr<const platform::Image> {\n"
         "    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);\n"
         "    std::size_t size = rgba.size();\n"
         "    if (BrotliDecoderDecompress(sizeof(kCompressedRgba) - 1, kCompressedRgba, &size,\n"
         "                                rgba.data()) != BROTLI_DECODER_RESULT_SUCCESS ||\n"
         "        size != rgba.size()) {\n"
         "      return nullptr;\n"
         "    }\n"
         "    return std::make_shared<const platform::Image>(\n"
         "        platform::Image{.rgba = std::move(rgba), .width = kWidth, .height = kHeight});\n"
         "  }();\n"
         "  return icon;\n"
         "}\n\n"
         "}  // namespace halverd::shell\n";
  if (!out.flush()) die("cannot write " + output);
  return 0;
}
