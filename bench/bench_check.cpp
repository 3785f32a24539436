// ambrel-check on a capture: writes N bare uplink bodies of 1,000 devices and a plan of every
// expectation over "*", then in each run times `cat` of the file and `ambrel-check --plan ...
// --capture ...` on it, as processes, one after the other, from the page cache. Reports the
// lines per second, the time against cat's, the CPU per line (user + system of the child) and
// the child's peak resident memory. It runs in a folder with no settings and no codec rules.
// Several runs give min / median / max.
//
//   bench_check [--runs R] [N]        (default 3 runs of 1,000,000 lines)
#include "UplinkSamples.h"
#include "bench/BenchPlan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Child {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    int status = -1;
};

// Runs a program with its standard output to /dev/null and waits for it, blocking.
Child run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Child child;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        return child;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    child.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    child.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int lines = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            lines = std::atoi(argv[i]);
        }
    }
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string check = (self.parent_path().parent_path() / "tools/ambrel-check");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_check." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string capture = dir / "uplinks.txt";
    const std::string plan = dir / "plan.yaml";
    {
        std::ofstream out(capture);
        for (int i = 0; i < lines; ++i) {
            out << ambrel::bench::uplinkSample(i, 1000) << '\n';
        }
        std::ofstream(plan) << kBenchPlan;
    }
    std::printf("%d lines of 1,000 devices, %.0f MB\n", lines,
                static_cast<double>(std::filesystem::file_size(capture)) / 1e6);
    std::fflush(stdout);
    // No Ambrel.json nor codec rules where it runs.
    std::filesystem::current_path(dir);
    std::map<std::string, std::vector<double>> figures;
    for (int r = 0; r < runs; ++r) {
        const Child cat = run({"cat", capture});
        const Child judged = run({check, "--plan", plan, "--capture", capture, "--quiet"});
        if (judged.status != 0 && judged.status != 1) {
            std::fprintf(stderr, "ambrel-check exited with %d\n", judged.status);
            return 1;
        }
        figures["cat_s"].push_back(cat.seconds);
        figures["check_s"].push_back(judged.seconds);
        figures["check_mlines_per_s"].push_back(lines / judged.seconds / 1e6);
        figures["check_to_cat"].push_back(judged.seconds / cat.seconds);
        figures["check_cpu_us_per_line"].push_back(judged.cpuSeconds / lines * 1e6);
        figures["check_peak_mb"].push_back(judged.peakMb);
    }
    for (auto& [name, values] : figures) {
        std::sort(values.begin(), values.end());
        std::printf("%-24s min %9.3f  median %9.3f  max %9.3f\n", name.c_str(), values.front(),
                    values[values.size() / 2], values.back());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
