// Matches a stereo scene with the CPU matcher, writes <out>/disparity.png (colourised, with a scale bar) and
// prints the bad-pixel rate and density against the scene's ground truth.
//   stereo_demo SCENE OUT
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "libtessaro.h"
#include "stereo_scene.h"
#include "tool_usage.h"

namespace {

// The census radius, passed to the matcher as window_scale.
constexpr unsigned long kCensusRadius = 3;
constexpr unsigned short kPenalty1 = 10;
constexpr unsigned short kPenalty2 = 100;
constexpr unsigned long kPaths = 8;
constexpr unsigned long kThreads = 6;
constexpr int kScaleHeight = 24;
constexpr int kScaleTicks = 4;
constexpr double kTextSize = 0.4;
constexpr int kMaxByte = 255;
constexpr char kUsage[] =
    "usage: stereo_demo SCENE OUT\n"
    "  matches the pair in SCENE (left.png, right.png and ground truth, as data/stereo/tsukuba) and writes\n"
    "  OUT/disparity.png\n";

// Colours disparities 0..disparities-1 with the jet map, black where there is no disparity, and adds a
// labelled scale bar underneath.
cv::Mat colourise(const cv::Mat& disparity, int disparities) {
  cv::Mat scaled, coloured;
  // Scales so the top disparity lands near 255. With 16 disparities the factor is 255 / 16 ≈ 15.9,
  // and disparity 15 becomes 239.
  disparity.convertTo(scaled, CV_8U, static_cast<double>(kMaxByte) / disparities);
  cv::applyColorMap(scaled, coloured, cv::COLORMAP_JET);
  // Disparity 0 means no match. It is painted black after mapping, because jet would otherwise
  // colour it dark blue like a real small disparity.
  coloured.setTo(cv::Scalar::all(0), disparity == 0);
  cv::Mat ramp(kScaleHeight / 2, coloured.cols, CV_8U);
  // The ramp runs from 0 at the left column to 255 at the right one; max(1, …) keeps a one-column
  // image from dividing by zero.
  for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(kMaxByte * x / std::max(1, ramp.cols - 1));
  cv::Mat bar;
  cv::applyColorMap(ramp, bar, cv::COLORMAP_JET);
  cv::Mat labels(kScaleHeight, coloured.cols, CV_8UC3, cv::Scalar::all(0));
  for (int t = 0; t <= kScaleTicks; ++t) {
    // Ticks sit at 0, 1/4, … 1 of the width. Their labels are disparities * t / 4, so D = 16 gives
    // 0, 4, 8, 12 and 16.
    const int x = (coloured.cols - 1) * t / kScaleTicks;
    const std::string text = std::to_string(disparities * t / kScaleTicks);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, kTextSize, 1, &baseline);
    // The clamp keeps each label inside the image, so the end labels are shifted inward rather
    // than centred on their tick.
    const int left = std::clamp(x - size.width / 2, 0, coloured.cols - size.width);
    cv::putText(labels, text, cv::Point(left, kScaleHeight - baseline - 2), cv::FONT_HERSHEY_SIMPLEX, kTextSize,
                cv::Scalar::all(kMaxByte));
  }
  cv::Mat image;
  // vconcat needs equal widths and types: all three parts are CV_8UC3 and as wide as the image,
  // and together they add 12 + 24 rows under it.
  cv::vconcat(std::vector<cv::Mat>{coloured, bar, labels}, image);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tool_usage::CheckArguments(argc, argv, kUsage); status != tool_usage::kGoOn) return status;
  if (argc != 3) return tool_usage::BadArguments(kUsage);
  StereoScene scene;
  std::string error;
  if (!LoadStereoScene(argv[1], scene, error)) {
    std::fprintf(stderr, "stereo_demo: %s\n", error.c_str());
    return 1;
  }
  tagSGMParameterSet set{};
  // The size comes from the left image; the right image is read with the same layout.
  set.image_height = static_cast<uint64_t>(scene.left.rows);
  set.image_width = static_cast<uint64_t>(scene.left.cols);
  set.disparity_min = 0;
  set.disparity_max = scene.disparities;
  set.window_scale = kCensusRadius;
  // The range is set to the whole disparity count, from disparity_min 0 up.
  set.ddr_disparity_range = static_cast<uint64_t>(scene.disparities);
  set.path_number = kPaths;
  set.thread_number = kThreads;
  set.sgm_penalty1 = kPenalty1;
  set.sgm_penalty2 = kPenalty2;
  // A non-zero result means the matcher rejected the parameter set, and nothing is matched.
  if (libtessaro_init(set) != 0) {
    std::fprintf(stderr, "stereo_demo: the matcher refused its parameters\n");
    return 1;
  }
  // One byte per pixel, the same size as the left image; libtessaro_process writes into it
  // directly.
  cv::Mat disparity(scene.left.size(), CV_8U);
  libtessaro_process(disparity.data, scene.left.data, scene.right.data, false);
  libtessaro_close();

  std::error_code made;
  // The error_code overload does not throw; if the folder cannot be made, imwrite fails and the
  // tool reports that instead.
  std::filesystem::create_directories(argv[2], made);
  const std::string path = std::string(argv[2]) + "/disparity.png";
  if (!cv::imwrite(path, colourise(disparity, scene.disparities))) {
    std::fprintf(stderr, "stereo_demo: cannot write %s\n", path.c_str());
    return 1;
  }
  cv::Mat measured;
  // Converted to float for ScoreDisparity, keeping 0 as the no-match value.
  disparity.convertTo(measured, CV_32F);
  const DisparityScore score = ScoreDisparity(measured, scene);
  std::printf("scene %s %dx%d, D=%d, r=%lu, %lu paths: bad pixels %.2f %% (|d-gt|>1 over nonocc), density %.2f %%\n",
              scene.name.c_str(), scene.left.cols, scene.left.rows, scene.disparities, kCensusRadius, kPaths,
              score.bad_percent, score.density_percent);
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
