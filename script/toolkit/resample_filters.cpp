/*
 * Computes how much each source sample adds to each destination sample and applies those weights
 * to an image one row at a time. ComputeResampleWeights evaluates a kernel from the table around
 * every destination position and stores normalized taps for one axis. Resampler uses one such set
 * across and one down: PutLine resamples a row horizontally and queues it, and GetLine blends
 * queued rows vertically. Callers alternate the two, taking rows until GetLine returns null and
 * then putting in the next source row.
 */
#include "script/toolkit/resample_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace zyq::toolkit {
namespace {

constexpr double kPi = std::numbers::pi;

double Sinc(double x) {
  x *= kPi;
  // Near 0 the series 1 - x^2/6 + x^4/120 replaces the quotient, which would be 0/0 at x = 0. The
  // first term left out is below 1e-15 here.
  if (std::abs(x) < 0.01) return 1.0 + x * x * (-1.0 / 6.0 + x * x / 120.0);
  return std::sin(x) / x;
}

// Tiny weights far out in the windowed kernels count as 0.
double Clean(double t) {
  // Sinc at a whole number gives a rounding residue and not 0. Making it exactly 0 lets
  // ComputeResampleWeights skip the tap, so a row does not wait for a source row that adds
  // nothing.
  return std::abs(t) < 1e-7 ? 0.0 : t;
}

// The exact Blackman window over -1..1.
double BlackmanExactWindow(double x) {
  // The value is 1 at the centre and about 0.007 at the ends, not 0, so the kernels that use it
  // cut off at their support themselves.
  return 0.42659071 + 0.49656062 * std::cos(kPi * x) + 0.07684867 * std::cos(2.0 * kPi * x);
}

double Box(double t) {
  // Half-open, so a sample exactly on the border of two boxes counts for one of them only.
  return (t >= -0.5 && t < 0.5) ? 1.0 : 0.0;
}

double Tent(double t) {
  t = std::abs(t);
  return t < 1.0 ? 1.0 - t : 0.0;
}

double Bell(double t) {
  t = std::abs(t);
  // The two pieces meet at t = 0.5, where both give 0.5.
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) {
    t -= 1.5;
    return 0.5 * t * t;
  }
  return 0.0;
}

double BSpline(double t) {
  t = std::abs(t);
  if (t < 1.0) {
    const double tt = t * t;
    // At 0 this is 2/3 and at 1 it is 1/6, so even at scale 1 a sample is mixed with its
    // neighbours: 1/6 + 2/3 + 1/6 = 1.
    return 0.5 * tt * t - tt + 2.0 / 3.0;
  }
  if (t < 2.0) {
    t = 2.0 - t;
    return t * t * t / 6.0;
  }
  return 0.0;
}

// The cubic family of Mitchell and Netravali with parameters b and c.
double Cubic(double t, double b, double c) {
  t = std::abs(t);
  const double tt = t * t;
  if (t < 1.0) {
    return ((12.0 - 9.0 * b - 6.0 * c) * tt * t + (-18.0 + 12.0 * b + 6.0 * c) * tt +
            (6.0 - 2.0 * b)) /
           6.0;
  }
  if (t < 2.0) {
    return ((-b - 6.0 * c) * tt * t + (6.0 * b + 30.0 * c) * tt + (-12.0 * b - 48.0 * c) * t +
            (8.0 * b + 24.0 * c)) /
           6.0;
  }
  return 0.0;
}

double Mitchell(double t) {
  // At 0 this gives 8/9 and at 1 it gives 1/18, a slight blur.
  return Cubic(t, 1.0 / 3.0, 1.0 / 3.0);
}
double CatmullRom(double t) {
  // At 0 this gives 1 and at 1 it gives 0, so samples are kept unchanged at scale 1.
  return Cubic(t, 0.0, 0.5);
}

template <int N>
double Lanczos(double t) {
  t = std::abs(t);
  // A sinc faded out by a second sinc that is N times wider and reaches 0 at t = N.
  return t < N ? Clean(Sinc(t) * Sinc(t / N)) : 0.0;
}

double Blackman(double t) {
  t = std::abs(t);
  return t < 3.0 ? Clean(Sinc(t) * BlackmanExactWindow(t / 3.0)) : 0.0;
}

double Gaussian(double t) {
  t = std::abs(t);
  return t < 1.25
             ? Clean(std::exp(-2.0 * t * t) * std::sqrt(2.0 / kPi) * BlackmanExactWindow(t / 1.25))
             : 0.0;
}

// Modified Bessel function of order 0 as its power series. Each term is the last one times (x/2 /
// k)^2, and the sum stops once a term is too small to change a double.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double half = x / 2.0;
  for (int k = 1; k < 50; ++k) {
    term *= (half / k) * (half / k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Kaiser window of 40 dB attenuation over a half width of 3.
double Kaiser(double t) {
  t = std::abs(t);
  // Returning here also keeps the square root below from getting a negative argument.
  if (t >= 3.0) return 0.0;
  constexpr double kAttenuation = 40.0;
  const double alpha =
      std::exp(std::log(0.58417 * (kAttenuation - 20.96)) * 0.4) + 0.07886 * (kAttenuation - 20.96);
  const double ratio = t / 3.0;
  const double window = BesselI0(alpha * std::sqrt(1.0 - ratio * ratio)) / BesselI0(alpha);
  return Clean(Sinc(t) * window);
}

// Piecewise quadratics with sharpness r: 1 interpolates, 0.5 approximates.
double Quadratic(double t, double r) {
  t = std::abs(t);
  if (t >= 1.5) return 0.0;
  const double tt = t * t;
  // Both pieces give 0.5 at t = 0.5 for any r, and the outer one reaches 0 at 1.5. At t = 0 the
  // value is (r + 1) / 2: 1 for r = 1 and 0.75 for r = 0.5.
  if (t <= 0.5) return -2.0 * r * tt + 0.5 * (r + 1.0);
  return r * tt + (-2.0 * r - 0.5) * t + 0.75 * (r + 1.0);
}
double QuadraticInterp(double t) {
  return Quadratic(t, 1.0);
}
double QuadraticApprox(double t) {
  return Quadratic(t, 0.5);
}
double QuadraticMix(double t) {
  return Quadratic(t, 0.8);
}

// The second value must reach as far as the kernel's own cut-off, because ComputeResampleWeights
// looks for samples only within it.
constexpr std::array<ResampleFilter, 16> kFilters = {{
    {"box", 0.5, &Box},
    {"tent", 1.0, &Tent},
    {"bell", 1.5, &Bell},
    {"b-spline", 2.0, &BSpline},
    {"mitchell", 2.0, &Mitchell},
    {"lanczos3", 3.0, &Lanczos<3>},
    {"blackman", 3.0, &Blackman},
    {"lanczos4", 4.0, &Lanczos<4>},
    {"lanczos6", 6.0, &Lanczos<6>},
    {"lanczos12", 12.0, &Lanczos<12>},
    {"kaiser", 3.0, &Kaiser},
    {"gaussian", 1.25, &Gaussian},
    {"catmullrom", 2.0, &CatmullRom},
    {"quadratic_interp", 1.5, &QuadraticInterp},
    {"quadratic_approx", 1.5, &QuadraticApprox},
    {"quadratic_mix", 1.5, &QuadraticMix},
}};

}  // namespace

std::span<const ResampleFilter> ResampleFilters() {
  return kFilters;
}

// The match is exact, including case. The pointer refers to the static table and stays valid for
// the whole run.
const ResampleFilter* FindResampleFilter(std::string_view name) {
  for (const ResampleFilter& filter : kFilters) {
    if (filter.name == name) return &filter;
  }
  return nullptr;
}

// Example with the tent, src 4 and dst 2: scale and stretch are 0.5 and the half width is 2.
// Sample 0 has its centre at 0.5, and sources -1 to 2 weigh 0.25, 0.75, 0.75 and 0.25. Source -1
// is clamped to 0, so sources 0, 1 and 2 get 1.0, 0.75 and 0.25; divided by the sum 2 they are
// 0.5, 0.375 and 0.125.
ResampleWeights ComputeResampleWeights(int src, int dst, const ResampleFilter& filter) {
  if (src < 1 || dst < 1) throw std::invalid_argument("resample sizes must be at least 1");
  ResampleWeights result;
  result.samples.resize(static_cast<size_t>(dst));
  const double scale = static_cast<double>(dst) / src;
  // Reducing: the kernel is stretched over 1 / scale source samples.
  const double stretch = scale < 1.0 ? scale : 1.0;
  const double halfWidth = filter.support / stretch;
  for (int i = 0; i < dst; ++i) {
    ResampleWeights::Sample& sample = result.samples[static_cast<size_t>(i)];
    // Pixel centres lie at half positions, so 0.5 is added before scaling and taken off after it.
    // This keeps the image from shifting.
    const double center = (i + 0.5) / scale - 0.5;
    const int left = static_cast<int>(std::floor(center - halfWidth));
    const int right = static_cast<int>(std::ceil(center + halfWidth));
    std::vector<double> weights;
    std::vector<int> sources;
    double sum = 0.0;
    for (int j = left; j <= right; ++j) {
      const double w = filter.weight((center - j) * stretch);
      if (w == 0.0) continue;
      const int source = std::clamp(j, 0, src - 1);
      // Several positions beyond an edge clamp to the same source, so their weights are merged
      // into one tap.
      auto found = std::find(sources.begin(), sources.end(), source);
      if (found == sources.end()) {
        sources.push_back(source);
        weights.push_back(w);
      } else {
        weights[static_cast<size_t>(found - sources.begin())] += w;
      }
      sum += w;
    }
    if (sources.empty() || sum == 0.0) {
      // A kernel that misses every sample (a box between samples): nearest.
      sources.assign(1, std::clamp(static_cast<int>(std::floor(center + 0.5)), 0, src - 1));
      weights.assign(1, 1.0);
      sum = 1.0;
    }
    sample.firstSource = *std::min_element(sources.begin(), sources.end());
    sample.lastSource = *std::max_element(sources.begin(), sources.end());
    for (size_t k = 0; k < sources.size(); ++k) {
      // Dividing by the sum makes the weights add up to 1, so an area of one colour keeps its
      // value.
      sample.taps.push_back({sources[k], static_cast<float>(weights[k] / sum)});
    }
  }
  return result;
}

namespace {

std::shared_ptr<const Resampler::Weights> MakeWeights(int srcWidth, int srcHeight, int dstWidth,
                                                      int dstHeight, const ResampleFilter& filter) {
  auto weights = std::make_shared<Resampler::Weights>();
  weights->horizontal = ComputeResampleWeights(srcWidth, dstWidth, filter);
  weights->vertical = ComputeResampleWeights(srcHeight, dstHeight, filter);
  return weights;
}

}  // namespace

Resampler::Resampler(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                     const ResampleFilter& filter)
    : Resampler(srcWidth, srcHeight, dstWidth, dstHeight,
                MakeWeights(srcWidth, srcHeight, dstWidth, dstHeight, filter)) {}

Resampler::Resampler(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                     std::shared_ptr<const Weights> weights)
    : srcWidth_(srcWidth),
      srcHeight_(srcHeight),
      dstWidth_(dstWidth),
      dstHeight_(dstHeight),
      weights_(std::move(weights)),
      out_(static_cast<size_t>(dstWidth)) {
  // GetLine and PutLine index the samples by destination position without a check, so their counts
  // have to match here.
  if (weights_ == nullptr || weights_->horizontal.samples.size() != out_.size() ||
      weights_->vertical.samples.size() != static_cast<size_t>(dstHeight_)) {
    throw std::invalid_argument("resampler weights do not match its sizes");
  }
  // firstNeeded_[y]: the lowest source row that destination rows y and later read.
  firstNeeded_.resize(static_cast<size_t>(dstHeight_));
  // A running minimum from the last row up: first sources 1, 0, 2 give 0, 0, 2. A source row is
  // thus kept while any later row reads it, even if the first sources do not rise steadily.
  int lowest = srcHeight_;
  for (int y = dstHeight_ - 1; y >= 0; --y) {
    lowest = std::min(lowest, weights_->vertical.samples[static_cast<size_t>(y)].firstSource);
    firstNeeded_[static_cast<size_t>(y)] = lowest;
  }
}

bool Resampler::PutLine(const float* row) {
  if (rowsIn_ >= srcHeight_) return false;
  std::vector<float> resampled(static_cast<size_t>(dstWidth_));
  for (int x = 0; x < dstWidth_; ++x) {
    float sum = 0.0f;
    for (const ResampleWeights::Tap& tap :
         weights_->horizontal.samples[static_cast<size_t>(x)].taps) {
      sum += row[tap.source] * tap.weight;
    }
    resampled[static_cast<size_t>(x)] = sum;
  }
  kept_.push_back(std::move(resampled));
  ++rowsIn_;
  return true;
}

const float* Resampler::GetLine() {
  if (rowsOut_ >= dstHeight_) return nullptr;
  const ResampleWeights::Sample& sample = weights_->vertical.samples[static_cast<size_t>(rowsOut_)];
  // lastSource is an index and rowsIn_ a count, so the row is ready once rowsIn_ is at least
  // lastSource + 1.
  if (sample.lastSource >= rowsIn_) return nullptr;
  std::fill(out_.begin(), out_.end(), 0.0f);
  for (const ResampleWeights::Tap& tap : sample.taps) {
    // kept_ starts at source row firstKept_: with firstKept_ 3, source 5 is kept_[2].
    const std::vector<float>& row = kept_[static_cast<size_t>(tap.source - firstKept_)];
    for (int x = 0; x < dstWidth_; ++x)
      out_[static_cast<size_t>(x)] += row[static_cast<size_t>(x)] * tap.weight;
  }
  // Kernels with negative lobes, such as the Lanczos ones, can overshoot at sharp edges.
  for (float& v : out_) v = std::clamp(v, 0.0f, 1.0f);
  ++rowsOut_;
  // Drop the source rows that no later destination row reads.
  const int needed = rowsOut_ < dstHeight_ ? firstNeeded_[static_cast<size_t>(rowsOut_)] : rowsIn_;
  // Keeps firstKept_ + kept_.size() equal to rowsIn_. If needed lies beyond the rows given so far,
  // the loop stops at the empty queue, and the next PutLine still lands at the right index.
  while (firstKept_ < needed && !kept_.empty()) {
    kept_.pop_front();
    ++firstKept_;
  }
  return out_.data();
}

}  // namespace zyq::toolkit
