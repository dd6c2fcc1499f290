// Images held for pages, and the checks an image passes before it becomes an icon.

#include "services/image.h"

#include <gtest/gtest.h>

#include "page_call_fixture.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::services {
namespace {

using testing::Answer;
using testing::PageCallTest;

TEST(CheckIcon, RefusesWhatCannotBeRgbaPixelsOfItsSize) {
  // A size of 0x0 needs a case of its own: zero bytes do match zero pixels, so the pixel count
  // alone would let it through. With 12 bytes for 2x2, 12 / 4 gives 3 pixels where 4 are needed.
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    std::string error;  // empty: accepted
  } cases[] = {
      {16, 2, 2, ""},
      {1024 * 1024 * 4, 1024, 1024, ""},
      {5, 1, 1,
       "The length of the `rgba` argument (5) isn't divisible by 4, making it impossible to "
       "interpret as 32bpp RGBA pixels."},
      {0, 0, 0, "An icon needs a width and a height above zero, not 0x0."},
      {0, 0, 7, "An icon needs a width and a height above zero, not 0x7."},
      {12, 2, 2, "An icon of 2x2 needs 4 pixels, but the `rgba` argument holds 3."},
      // Dimensions whose product would overflow 32 bits are compared without wrapping.
      {16, 65536, 65536,
       "An icon of 65536x65536 needs 4294967296 pixels, but the `rgba` "
       "argument holds 4."},
  };
  for (const auto& c : cases) {
    const platform::Image image{std::vector<std::uint8_t>(c.bytes), c.width, c.height};
    const auto checked = check_icon(image);
    // An accepted image is turned into empty text, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error)
        << c.bytes << " " << c.width << "x" << c.height;
  }
}

class ImageCommands : public PageCallTest {};

TEST_F(ImageCommands, NewRgbaSizeAndClose) {
  start();
  // Eight bytes are two pixels, which fits the 2x1 given below.
  const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
  std::shared_ptr<Answer> made, odd, rgba, size, close, size_after, rgba_after;
  std::uint32_t rid = 0;
  run_steps({
      [&] {
        made = call("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
        // Stored as given: the byte count is checked only where an icon is made.
        odd = call("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 5}, {"height", 5}});
      },
      [&] {
        rid = made->value().get<std::uint32_t>();
        // Both images are in the table, including the one whose bytes do not fit its size.
        EXPECT_EQ(h.app->webview("main")->resources().size(), 2u);
        rgba = call("plugin:image|rgba", {{"rid", rid}});
        size = call("plugin:image|size", {{"rid", rid}});
      },
      [&] {
        // Closing has a step to itself, so the calls after it find the id already released.
        close = call("plugin:resources|close", {{"rid", rid}});
      },
      [&] {
        size_after = call("plugin:image|size", {{"rid", rid}});
        rgba_after = call("plugin:image|rgba", {{"rid", rid}});
      },
  });
  // Three bytes cannot fill 5x5, which would take 100, yet the page still receives an id.
  EXPECT_TRUE(odd->value().is_number_unsigned());
  EXPECT_EQ(rgba->bytes(), pixels);
  EXPECT_EQ(size->value(), (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(close->value(), nullptr);
  // A closed id is reported as invalid, whichever image command asks for it.
  const std::string invalid = fmt::format("The resource id {} is invalid.", rid);
  EXPECT_EQ(size_after->error(), invalid);
  EXPECT_EQ(rgba_after->error(), invalid);
}

TEST_F(ImageCommands, LooksOnlyInTheCallersWebviewTable) {
  start();
  // A resource that is no image, used to show that an id from the right table is still refused
  // when its type is wrong.
  struct Other final : shell::Resource {
    std::string_view name() const override { return "other"; }
  };
  std::shared_ptr<Answer> in_window, not_image;
  shell::ResourceId window_rid = 0, other_rid = 0;
  run([&] {
    auto webview = h.app->webview("main");
    const auto image = std::make_shared<platform::Image>(platform::Image{{0, 0, 0, 0}, 1, 1});
    // This is a genuine image, but it is held by the window and not by its webview. The lookup
    // must fail because of the table alone.
    window_rid = webview->window()->resources().add(std::make_shared<ImageResource>(image));
    other_rid = webview->resources().add(std::make_shared<Other>());
    in_window = call("plugin:image|size", {{"rid", window_rid}});
    not_image = call("plugin:image|rgba", {{"rid", other_rid}});
  });
  EXPECT_EQ(in_window->error(), fmt::format("The resource id {} is invalid.", window_rid));
  // The wrong type gives the same message as an unknown id, so a page does not learn that
  // something else is stored there.
  EXPECT_EQ(not_image->error(), fmt::format("The resource id {} is invalid.", other_rid));
}

TEST_F(ImageCommands, ArgumentErrorsAndTheMissingDecoders) {
  start();
  std::shared_ptr<Answer> byte_too_big, no_height, from_bytes, from_path, from_garbage;
  run([&] {
    // 256 is the first value that does not fit a byte, whose highest is 255.
    byte_too_big = call("plugin:image|new", {{"rgba", {1, 256}}, {"width", 1}, {"height", 1}});
    // The empty pixel list is no error in itself; the answer must name the missing height.
    no_height = call("plugin:image|new", {{"rgba", Json::array()}, {"width", 1}});
    from_bytes = call("plugin:image|from_bytes", {{"bytes", {137, 80, 78, 71}}});
    from_path = call("plugin:image|from_path", {{"path", "/tmp/icon.png"}});
    // Refused before any argument is read, whatever the arguments are.
    from_garbage = call("plugin:image|from_path", Json("not an object"));
  });
  EXPECT_EQ(byte_too_big->error(),
            "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(no_height->error(), "command new missing required key height");
  // Each of the two commands has its own fixed refusal, and from_path gives the same one for a
  // proper path and for arguments that are not even an object.
  EXPECT_EQ(from_bytes->error(), kNoDecoderFromBytes);
  EXPECT_EQ(from_path->error(), kNoDecoderFromPath);
  EXPECT_EQ(from_garbage->error(), kNoDecoderFromPath);
}

}  // namespace
}  // namespace halverd::services
