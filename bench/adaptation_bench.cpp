// Request adaptation on a 4 MiB Codex conversation, against a plain parse and dump of the same
// body by the JSON library: smart-routed ("halcyra-auto"), converted for a Gemini text model, and
// an ordinary model whose bytes go out as received.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"
#include "proxy/request_adaptation.h"
#include "routing/route_memory.h"

namespace varevo {
namespace {

constexpr size_t kConversationBytes = 4 * 1024 * 1024;

// A long agent conversation: user and assistant turns, tool calls with their outputs, and the
// function tools Codex declares.
std::string conversationBody(std::string_view model) {
  Json input = Json::array();
  std::string paragraph =
      "Please review the parser in src/reader.cpp, keep the public interface, and explain each change. ";
  size_t size = 0;
  for (int turn = 0; size < kConversationBytes; ++turn) {
    std::string id = "call_" + std::to_string(turn);
    input.push_back({{"type", "message"},
                     {"role", "user"},
                     {"content", {{{"type", "input_text"}, {"text", paragraph + std::to_string(turn)}}}}});
    input.push_back({{"type", "function_call"},
                     {"call_id", id},
                     {"name", "shell"},
                     {"arguments", R"({"command":["rg","-n","parseValue","src"],"workdir":"/work"})"}});
    input.push_back({{"type", "function_call_output"}, {"call_id", id}, {"output", std::string(2048, 'o')}});
    input.push_back({{"type", "message"},
                     {"role", "assistant"},
                     {"content", {{{"type", "output_text"}, {"text", paragraph + paragraph}}}}});
    for (size_t i = input.size() - 4; i < input.size(); ++i) size += input[i].dump().size() + 1;
  }
  Json tools = Json::array();
  for (const char* name : {"shell", "apply_patch", "view_image", "update_plan"}) {
    tools.push_back({{"type", "function"},
                     {"name", name},
                     {"description", "A tool of the agent."},
                     {"parameters", {{"type", "object"}, {"properties", {{"command", {{"type", "string"}}}}}}}});
  }
  return Json{{"model", model},
              {"instructions", "You are a coding agent."},
              {"input", std::move(input)},
              {"tools", std::move(tools)},
              {"reasoning", {{"effort", "medium"}, {"summary", "auto"}}},
              {"prompt_cache_key", "conversation-1"},
              {"stream", true},
              {"store", false}}
      .dump();
}

void plainParseAndDump(benchmark::State& state) {
  const std::string body = conversationBody("gemini-2.5-pro");
  for (auto _ : state) {
    std::string encoded = Json::parse(body).dump();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void adaptBody(benchmark::State& state, std::string_view model) {
  const std::string body = conversationBody(model);
  smartRouteMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    proxyRequest request;
    request.method = "POST";
    request.path = "/v1/responses";
    request.body = body;
    state.ResumeTiming();
    auto route = adaptResponsesRequestWithRouter(request, request.path, {}, &memory, nullptr);
    benchmark::DoNotOptimize(route);
    benchmark::DoNotOptimize(request.body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void smartRouted(benchmark::State& state) { adaptBody(state, "halcyra-auto"); }
void geminiText(benchmark::State& state) { adaptBody(state, "gemini-2.5-pro"); }
void ordinaryModel(benchmark::State& state) { adaptBody(state, "gpt-5.6-ruvo"); }

BENCHMARK(plainParseAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(smartRouted)->Unit(benchmark::kMillisecond);
BENCHMARK(geminiText)->Unit(benchmark::kMillisecond);
BENCHMARK(ordinaryModel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varevo

BENCHMARK_MAIN();
