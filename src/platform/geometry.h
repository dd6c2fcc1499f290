/*
 * Plain value types for sizes, positions, rectangles, monitors and colours. Physical coordinates
 * and logical ones are separate types with no implicit conversion between them, so mixing them up
 * does not compile. The structs compare member by member, with exact equality for the
 * floating-point ones.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halverd::platform {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// A point in physical desktop coordinates, with fractions (cursor and drag positions).
struct PhysicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
  // Left and top edges are inside, right and bottom edges outside, so a point on the border of two
  // adjoining rectangles belongs to one only: with x 0 and width 100, 99.5 is inside and 100 is
  // not. Adding in double avoids integer wrap-around.
  bool contains(PhysicalPoint p) const {
    return p.x >= position.x && p.y >= position.y && p.x < position.x + double(size.width) &&
           p.y < position.y + double(size.height);
  }
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  // The part of the monitor not covered by panels, docks or menu bars.
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { Light, Dark };

}  // namespace halverd::platform
