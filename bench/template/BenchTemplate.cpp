// bench_template: p50 time to render a 20-message conversation through a chat template
// with reasoning blocks, against python3-jinja2 rendering the same template and values in
// the same run (its in-process render time, measured by the Python side, not its start-up).
// Both outputs must be identical.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Inference/ChatTemplate/ChatTemplate.h"

namespace {

namespace fs = std::filesystem;
using parlix::inference::ChatTemplate;
using parlix::inference::TemplateValue;

constexpr int kRenders = 3000;
constexpr int kRounds = 3;

const char* kPythonScript = R"PY(
import json, statistics, sys, time
from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment
def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)
env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
env.filters["tojson"] = tojson
template = env.from_string(open(sys.argv[1], encoding="utf-8").read())
variables = json.load(open(sys.argv[2], encoding="utf-8"))
renders = int(sys.argv[3])
for _ in range(200):
    output = template.render(**variables)
times = []
for _ in range(renders):
    start = time.perf_counter_ns()
    output = template.render(**variables)
    times.append(time.perf_counter_ns() - start)
open(sys.argv[4], "w", encoding="utf-8").write(output)
print(statistics.median(times) / 1000.0)
)PY";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::ordered_json conversation() {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  messages.push_back({{"role", "system"}, {"content", "You rewrite dictated text into clean written text."}});
  for (int i = 0; i < 19; ++i) {
    std::string text;
    for (int k = 0; k < 4; ++k) text += "Sentence " + std::to_string(k) + " of message " + std::to_string(i) + ", dictated. ";
    if (i % 2 == 0) {
      messages.push_back({{"role", "user"}, {"content", text}});
    } else {
      messages.push_back({{"role", "assistant"}, {"content", "<reason>\nTidy the text.\n</reason>\n\n" + text}});
    }
  }
  return {{"messages", messages}, {"add_generation_prompt", true}, {"enable_thinking", false}};
}

double medianMicros(std::vector<double> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

double ourRender(const ChatTemplate& t, const TemplateValue& variables, std::string& output) {
  for (int i = 0; i < 200; ++i) output = t.render(variables);
  std::vector<double> samples;
  samples.reserve(kRenders);
  for (int i = 0; i < kRenders; ++i) {
    const auto start = std::chrono::steady_clock::now();
    output = t.render(variables);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return medianMicros(std::move(samples));
}

double pythonRender(const fs::path& dir, std::string& output) {
  const std::string script = (dir / "render.py").string();
  std::ofstream(script) << kPythonScript;
  const std::string command = std::string(PARLIX_SYSTEM_PYTHON) + " " + script + " " + PARLIX_BENCH_TEMPLATE + " " +
                              (dir / "variables.json").string() + " " + std::to_string(kRenders) + " " +
                              (dir / "jinja2-output.txt").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start python3");
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!read || status != 0) throw std::runtime_error("python3-jinja2 render failed (is python3-jinja2 installed?)");
  output = readFile(dir / "jinja2-output.txt");
  return std::strtod(line, nullptr);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "bench-template-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const nlohmann::ordered_json variables = conversation();
  std::ofstream(dir / "variables.json") << variables.dump();

  const ChatTemplate compiled = ChatTemplate::compile(readFile(PARLIX_BENCH_TEMPLATE));
  const TemplateValue values = TemplateValue::fromJson(variables);
  std::vector<double> ours, theirs, fromJson;
  std::string ourOutput, theirOutput;
  try {
    for (int round = 0; round < kRounds; ++round) {
      ours.push_back(ourRender(compiled, values, ourOutput));
      theirs.push_back(pythonRender(dir, theirOutput));
      std::vector<double> samples;
      for (int i = 0; i < 500; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ourOutput = compiled.render(variables);
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
      fromJson.push_back(medianMicros(std::move(samples)));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  const bool same = ourOutput == theirOutput;
  const double ourP50 = medianMicros(ours);
  const double theirP50 = medianMicros(theirs);
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::cout << "load average: " << load << "\n";
  std::cout << "conversation: 20 messages, output " << ourOutput.size() << " bytes, identical to python3-jinja2: "
            << (same ? "yes" : "NO") << "\n";
  std::cout << "template_render_from_json_us: " << medianMicros(fromJson) << " us\n";
  std::cout << "jinja2_render_us: " << theirP50 << " us\n";
  std::cout << "template_render_us: " << ourP50 << " us\n";
  std::cout << "template_ratio_vs_jinja2: " << ourP50 / theirP50 << " x\n";
  return same ? 0 : 2;
}
