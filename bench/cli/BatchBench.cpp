// The batch end to end, as a user runs it: marvolen-cli started as a process
// on 40 photo-like JPEGs of 2 megapixels, chain F_Negative,F_Blur,F_Sharpen,
// PNG out with the PNG writer's default settings. Each figure is the wall
// time of the whole run, start-up and plug-in loading included:
//   batch.jobs1.40x2mp  --jobs 1 (one process)
//   batch.jobs2.40x2mp  --jobs 2 (two worker processes), vs jobs1
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 40;
constexpr int kWidth = 1728, kHeight = 1152;  // 2 megapixels, 3:2

// The inputs, written once for the whole run and removed at exit.
class Inputs {
 public:
  Inputs() {
    std::string dir = (fs::temp_directory_path() / "marvolen-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    root_ = dir;
    fs::create_directory(root_ / "in");
    for (int i = 0; i < kImages; ++i) {
      QImage img(kWidth, kHeight, QImage::Format_RGB32);
      std::uint32_t s = 7u + static_cast<std::uint32_t>(i);
      for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
          s ^= s << 13;
          s ^= s >> 17;
          s ^= s << 5;
          const int grain = static_cast<int>(s & 15) - 8;
          auto c = [grain](int v) { return std::clamp(v + grain, 0, 255); };
          line[x] = qRgb(c(60 + x * 150 / kWidth + i), c(200 - y * 150 / kHeight), c(80 + ((x + y + 9 * i) % 700) / 7));
        }
      }
      const std::string name = (root_ / "in" / ("photo" + std::to_string(i) + ".jpg")).string();
      if (!img.save(QString::fromStdString(name), "JPEG", 90)) std::abort();
    }
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> store = args;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: Qt may have started threads.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void Batch(benchmark::State& state, int jobs) {
  const fs::path root = TheInputs().root();
  const fs::path out = root / ("out" + std::to_string(jobs));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const int code = Run({MV_CLI_PATH, "--batch", (root / "in").string(), "--chain", "F_Negative,F_Blur,F_Sharpen",
                          "--out", out.string(), "--format", "png", "--compression", "fast", "--jobs", std::to_string(jobs)});
    if (code != 0) {
      state.SkipWithError("marvolen-cli failed");
      return;
    }
  }
  if (jobs > 1) state.SetLabel("vs:batch.jobs1.40x2mp");
}

BENCHMARK_CAPTURE(Batch, jobs1, 1)->Name("batch.jobs1.40x2mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Batch, jobs2, 2)->Name("batch.jobs2.40x2mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
