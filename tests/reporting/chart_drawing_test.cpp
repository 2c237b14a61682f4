#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "external_tools.hpp"
#include "pollwick/report_pdf_module/cairo_chart_canvas.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_chart_drawing_test {

using namespace pollwick::reporting_test;
namespace C = ReportChartRenderer;

// Writes every canvas operation as a line of text; a text is as wide as
// half its size per byte.
class RecordingCanvas final : public ChartCanvas {
 public:
  std::vector<std::string> ops;

  void saveState() override { ops.push_back("save"); }
  void restoreState() override { ops.push_back("restore"); }
  void translate(double dx, double dy) override { ops.push_back(fmt::format("translate {} {}", dx, dy)); }
  void rotate(double radians) override { ops.push_back(fmt::format("rotate {:.4f}", radians)); }
  void setStrokeGray(double gray) override { ops.push_back(fmt::format("stroke gray {}", gray)); }
  void setFillGray(double gray) override { ops.push_back(fmt::format("fill gray {}", gray)); }
  void setLineWidth(double width) override { ops.push_back(fmt::format("line width {}", width)); }
  void setLineDash(std::span<const double> lengths) override {
    ops.push_back(fmt::format("dash [{}]", fmt::join(lengths, " ")));
  }
  void fillRect(const ChartRect& r) override { ops.push_back(fmt::format("fill rect {} {} {} {}", r.x, r.y, r.width, r.height)); }
  void strokeRect(const ChartRect& r) override {
    ops.push_back(fmt::format("stroke rect {} {} {} {}", r.x, r.y, r.width, r.height));
  }
  void strokePolyline(std::span<const ChartPoint> points) override {
    std::string line = "stroke";
    for (const auto& p : points) line += fmt::format(" {},{}", p.x, p.y);
    ops.push_back(line);
  }
  void fillEllipse(const ChartRect& r) override {
    ops.push_back(fmt::format("fill ellipse {} {} {} {}", r.x, r.y, r.width, r.height));
  }
  double textWidth(std::string_view text, const ChartFont& font) override {
    return static_cast<double>(text.size()) * font.size / 2;
  }
  void drawText(std::string_view text, const ChartFont& font, double x, double baselineY) override {
    ops.push_back(fmt::format("text{} {} \"{}\" {} {}", font.bold ? " bold" : "", font.size, text, x, baselineY));
  }
};

TEST(ChartDrawing, OperationsOfAChartWithTwoSeries) {
  // The first series is a line, the second (in slot 1) a single dot.
  const ReportChart chart{
      "c", "Title", "X", "Y", {{"line", {0, 4}, {0, 8}}, {"A long series name here", {2}, {4}}}};
  RecordingCanvas canvas;
  C::draw(chart, canvas, ChartRect{10, 20, 400, 200});
  // The plot area: x 66, y 72, 332 × 120.
  const std::vector<std::string> expected = {
      "save", "fill gray 1", "fill rect 10 20 400 200",
      "text bold 11 \"Title\" 66 205",
      "stroke gray 0", "line width 0.8", "stroke rect 66 72 332 120",
      // Ticks: a grid line, the y label ending 4 left of the plot, the x
      // label centred.
      "stroke gray 0.8", "line width 0.4", "stroke 66,72 398,72", "text 8 \"0\" 58 69", "text 8 \"0\" 64 60",
      "stroke gray 0.8", "line width 0.4", "stroke 66,102 398,102", "text 8 \"2.00\" 46 99",
      "text 8 \"1.00\" 141 60",
      "stroke gray 0.8", "line width 0.4", "stroke 66,132 398,132", "text 8 \"4.00\" 46 129",
      "text 8 \"2.00\" 224 60",
      "stroke gray 0.8", "line width 0.4", "stroke 66,162 398,162", "text 8 \"6.00\" 46 159",
      "text 8 \"3.00\" 307 60",
      "stroke gray 0.8", "line width 0.4", "stroke 66,192 398,192", "text 8 \"8.00\" 46 189",
      "text 8 \"4.00\" 390 60",
      "text 9 \"X\" 229.75 42",
      // The y label turned to read upwards about a point 11 from the left.
      "save", "translate 21 132", "rotate 1.5708", "text 9 \"Y\" -2.25 0", "restore",
      "stroke gray 0", "fill gray 0", "line width 1.2", "dash []", "stroke 66,72 398,192",
      "stroke 66,28 82,28", "dash []", "text 8 \"line\" 86 25",
      "stroke gray 0.45", "fill gray 0.45", "line width 1.2", "dash [5 3]", "fill ellipse 230 130 4 4",
      "stroke 186,28 202,28", "dash []", "text 8 \"A long series na\" 206 25",
      "restore"};
  EXPECT_EQ(canvas.ops, expected);
}

TEST(ChartDrawing, NoDataShowsTitleFrameAndCentredText) {
  RecordingCanvas canvas;
  C::draw({"c", "T", "x", "y", {{"a", {}, {}}}}, canvas, ChartRect{0, 0, 200, 100});
  EXPECT_EQ(canvas.ops, (std::vector<std::string>{"save", "fill gray 1", "fill rect 0 0 200 100", "text bold 11 \"T\" 56 85",
                                                  "stroke gray 0", "line width 0.8", "stroke rect 56 52 132 20",
                                                  "text 10 \"No data\" 104.5 62", "restore"}));
}

// The tests draw with DejaVu only (tests/reporting/fonts.conf), set before
// fontconfig first starts in this process.
class CairoCanvas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("FONTCONFIG_FILE", (testing::sourceDir() / "tests" / "reporting" / "fonts.conf").c_str(), 1);
  }

  // A white 8-bit image with the canvas over it.
  struct Image {
    cairo_surface_t* surface;
    cairo_t* context;
    Image(int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), context(cairo_create(surface)) {
      cairo_set_source_rgb(context, 1, 1, 1);
      cairo_paint(context);
    }
    ~Image() {
      cairo_destroy(context);
      cairo_surface_destroy(surface);
    }
    // The rows and columns (y down) holding dark pixels: min x, min y, max
    // x, max y.
    std::array<int, 4> inkBox() {
      cairo_surface_flush(surface);
      const int width = cairo_image_surface_get_width(surface);
      const int height = cairo_image_surface_get_height(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      std::array<int, 4> box{width, height, -1, -1};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
          if ((pixel & 0xFF) < 128) {
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
          }
        }
      }
      return box;
    }
    // The dark pixels of row `y`.
    int inkInRow(int y) {
      const int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      int count = 0;
      for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
        if ((*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFF) < 128) ++count;
      }
      return count;
    }
  };
};

TEST_F(CairoCanvas, TextIsMeasuredAtSeventyTwoDotsAnInch) {
  Image image(200, 100);
  CairoChartCanvas canvas(image.context, 100);
  // DejaVu Sans: "No data" at 10 pt is about 39 points wide (52 at 96 dpi).
  const double width = canvas.textWidth("No data", ChartFont{10, false});
  EXPECT_GT(width, 36);
  EXPECT_LT(width, 42);
  EXPECT_GT(canvas.textWidth("No data", ChartFont{10, true}), width);
  EXPECT_NEAR(canvas.textWidth("No data", ChartFont{20, false}), 2 * width, 0.5);
  EXPECT_EQ(canvas.textWidth("", ChartFont{10, false}), 0);
  // Text pango cannot take is measured (and drawn) as U+FFFD in its place.
  const double replaced = canvas.textWidth("a\xEF\xBF\xBD" "b", ChartFont{10, false});
  EXPECT_GT(replaced, canvas.textWidth("ab", ChartFont{10, false}));
  EXPECT_EQ(canvas.textWidth(std::string_view("a\xFF" "b", 3), ChartFont{10, false}), replaced);
  EXPECT_EQ(canvas.textWidth(std::string_view("a\0b", 3), ChartFont{10, false}), replaced);
}

TEST_F(CairoCanvas, TextStandsUprightOnItsBaselineAndTurnsWithTheAxes) {
  {
    // Baseline 30 above the bottom of a 100-high image: row 70 from the top.
    Image image(100, 100);
    {
      CairoChartCanvas canvas(image.context, 100);
      canvas.drawText("T", ChartFont{40, false}, 20, 30);
    }
    const auto box = image.inkBox();
    EXPECT_LE(box[3], 70);  // nothing below the baseline
    EXPECT_GT(box[3], 66);
    EXPECT_LT(box[1], 50);  // the letter rises above it
    EXPECT_GE(box[0], 20);
    // Upright: the bar of the T is at its top.
    EXPECT_GT(image.inkInRow(box[1] + 1), 3 * image.inkInRow(box[3] - 1));
  }
  {
    // Turned a quarter counter-clockwise, the text reads upwards: its glyphs
    // lie left of the baseline and above the origin.
    Image image(100, 100);
    {
      CairoChartCanvas canvas(image.context, 100);
      canvas.saveState();
      canvas.translate(50, 20);
      canvas.rotate(std::numbers::pi / 2);
      canvas.drawText("T", ChartFont{40, false}, 0, 0);
      canvas.restoreState();
    }
    const auto box = image.inkBox();
    EXPECT_LE(box[2], 50);
    EXPECT_LT(box[0], 30);
    EXPECT_LE(box[3], 80);
    EXPECT_LT(box[1], 60);
  }
}

TEST_F(CairoCanvas, ShapesLandWhereTheUpwardAxisPutsThem) {
  Image image(100, 100);
  {
    CairoChartCanvas canvas(image.context, 100);
    canvas.setFillGray(0);
    canvas.fillRect({10, 10, 20, 5});  // rows 85 to 90 from the top
    canvas.setFillGray(0.5);
    canvas.saveState();
    canvas.setFillGray(0);
    canvas.restoreState();
    canvas.fillEllipse({60, 60, 4, 4});  // gray: the restore brought 0.5 back
  }
  const auto box = image.inkBox();
  EXPECT_EQ(box, (std::array<int, 4>{10, 85, 29, 89}));
  const auto* data = cairo_image_surface_get_data(image.surface);
  const auto ellipse = *reinterpret_cast<const std::uint32_t*>(data + 38 * cairo_image_surface_get_stride(image.surface) + 62 * 4);
  EXPECT_NEAR(static_cast<int>(ellipse & 0xFF), 128, 2);
}

TEST_F(CairoCanvas, PNGOfAChartIsOpaqueAndFullSize) {
  const auto png = C::pngData(sampleChart(), 640, 320, 2);
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->size(), 8u);
  // Read back through cairo's PNG reader.
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&*png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 1280);
  EXPECT_EQ(cairo_image_surface_get_height(image), 640);
  const auto topLeft = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image));
  EXPECT_EQ(topLeft | (cairo_image_surface_get_format(image) == CAIRO_FORMAT_RGB24 ? 0xFF000000u : 0u), 0xFFFFFFFFu);
  cairo_surface_destroy(image);

  const auto pngcheck = testing::findProgram("pngcheck");
  if (!pngcheck) {
    POLLWICK_SKIP_FOR_WANT("pngcheck is not installed");
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto path = folder.path() / "chart.png";
  writeText(path, std::string(png->begin(), png->end()));
  const auto [out, status] = testing::runCommand(pngcheck->string() + " -v " + testing::shellQuoted(path.string()));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("1280 x 640 image"), std::string::npos) << out;
}

// Renderers may run on any thread: charts drawn at once on several threads
// come out as they do alone.
TEST_F(CairoCanvas, PNGsMadeOnSeveralThreadsAtOnceMatch) {
  const ReportChart chart = sampleChart();
  const auto alone = C::pngData(chart, 320, 160, 1);
  ASSERT_TRUE(alone.has_value());
  std::vector<std::optional<std::vector<std::uint8_t>>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&chart, &result] { result = C::pngData(chart, 320, 160, 1); });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

// Data at the ends of the double range draws as any other: cairo refuses a
// path through a coordinate that is not a number, and would lose the image.
TEST_F(CairoCanvas, PNGOfExtremeDataIsMade) {
  const ReportChart wide{"c", "T", "x", "y", {{"a", {-1e308, 1e308}, {-1e308, 1e308}}}};
  const ReportChart flat{"c", "T", "x", "y", {{"ns", {1.7e18, 1.7e18}, {2, 2}}}};
  for (const auto& chart : {wide, flat}) {
    RecordingCanvas canvas;
    C::draw(chart, canvas, ChartRect{0, 0, 640, 320});
    for (const auto& op : canvas.ops) EXPECT_EQ(op.find("nan"), std::string::npos) << op;
    EXPECT_TRUE(C::pngData(chart, 640, 320, 1).has_value());
  }
}

TEST_F(CairoCanvas, PNGRefusesSizesItCannotMake) {
  const ReportChart chart = sampleChart();
  EXPECT_FALSE(C::pngData(chart, 0, 320, 2).has_value());
  EXPECT_FALSE(C::pngData(chart, 640, -1, 2).has_value());
  EXPECT_FALSE(C::pngData(chart, 640, 320, 0).has_value());
  EXPECT_FALSE(C::pngData(chart, 2000000000, 320, 2).has_value());
  EXPECT_FALSE(C::pngData(chart, 40000, 100, 1).has_value());
  EXPECT_TRUE(C::pngData({"c", "T", "x", "y", {}}, 100, 100, 1).has_value());
}

}  // namespace pollwick::reporting_chart_drawing_test
