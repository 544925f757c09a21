#include "routing/smart_router.h"

#include <algorithm>

#include "common/build_constants.h"
#include "common/format.h"
#include "common/json_fields.h"
#include "common/log_body.h"
#include "common/redaction.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/http_fetch.h"
#include "routing/unicode_lower.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr int kClassifierMaxOutputTokens = 220;
constexpr size_t kAnswerWalkDepth = 8;
constexpr size_t kMaxLabelChars = 40;

constexpr std::string_view kRoutingInstructions =
    "你是Halcyra Codex 的任务路由器。只判断应由哪个模型执行，不执行任务本身。可选模型：grok-4.6 "
    "负责查找、修改、复制粘贴、上传和普通操作；gpt-5.6-kemo 负责字段提取、表格、清单和结构化；gpt-5.6-ruvo "
    "负责大量文件、OCR、跨文档和长上下文；gpt-5.6-nivo "
    "负责施工组织设计、复杂技术方案和深度重写。权重只在多个模型同样适合时作为偏好，不能让不适合的模型承担任务。"
    "仅返回 JSON：{\"task_type\":\"简短英文分类\",\"model\":\"模型名\",\"effort\":\"low|medium|high\","
    "\"confidence\":0到1,\"reason\":\"简短中文原因\"}。";

const Json& memberOrNull(const Json& body, std::string_view name) {
  static const Json absent;
  if (!body.is_object()) return absent;
  auto it = body.find(name);
  return it == body.end() ? absent : *it;
}

std::string candidateList(const std::vector<routingRule>& matches) {
  std::vector<std::string> reasons;
  for (const auto& rule : matches) reasons.push_back(rule.Reason);
  return joinStrings(reasons, ",");
}

std::string weightList(const routingDistributionPolicy& distribution) {
  std::vector<std::string> entries;
  for (const auto& [model, weight] : distribution.Weights) {
    entries.push_back(formatText("%s=%lld", model.c_str(), static_cast<long long>(weight)));
  }
  std::ranges::sort(entries);
  return joinStrings(entries, ",");
}

std::string classifierMessage(const routingInput& input, const std::vector<routingRule>& matches,
                              const routingPolicy& policy) {
  std::string_view text = trimSpace(input.Text);
  int64_t limit = policy.Classifier.MaxInputChars;
  text = limit > 0 ? cutCodePoints(text, static_cast<size_t>(limit)) : std::string_view();
  return formatText("用户任务：\n%s\n\n元数据：文字字符数=%zu，附件数=%lld，规则候选=%s，业务倾向权重=%s",
                    std::string(text).c_str(), codePointCount(text), static_cast<long long>(input.FileCount),
                    candidateList(matches).c_str(), weightList(policy.Distribution).c_str());
}

std::string classifierRequestBody(std::string message, const routingClassifierPolicy& classifier) {
  Json body = {
      {"input", std::move(message)},
      {"instructions", kRoutingInstructions},
      {"max_output_tokens", kClassifierMaxOutputTokens},
      {"model", classifier.Model},
      {"reasoning", {{"effort", classifier.Effort}}},
      {"store", false},
      {"stream", false},
  };
  return encodeJsonHtmlSafe(body);
}

std::chrono::milliseconds classifierDeadline(const routingClassifierPolicy& classifier) {
  auto deadline = std::chrono::milliseconds(std::chrono::seconds(std::max<int64_t>(classifier.TimeoutSeconds, 0)));
  return deadline > std::chrono::milliseconds::zero() ? std::min(deadline, kClassifierClientTimeout)
                                                      : kClassifierClientTimeout;
}

void gatherString(const Json* value, std::vector<std::string>& texts) {
  if (!value || !value->is_string()) return;
  std::string_view text = trimSpace(value->get_ref<const std::string&>());
  if (!text.empty()) texts.emplace_back(text);
}

void gatherAnswerTexts(const Json& value, size_t depth, std::vector<std::string>& texts) {
  if (depth > kAnswerWalkDepth) return;
  if (value.is_array()) {
    for (const auto& item : value) gatherAnswerTexts(item, depth + 1, texts);
    return;
  }
  if (!value.is_object()) return;
  auto member = [&](std::string_view name) -> const Json* {
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  };
  if (const Json* type = member("type"); type && type->is_string()) {
    std::string lower = toLowerUnicode(type->get_ref<const std::string&>());
    if (lower == "output_text" || lower == "text") gatherString(member("text"), texts);
  }
  if (const Json* message = member("message"); message && message->is_object()) {
    auto content = message->find("content");
    gatherString(content == message->end() ? nullptr : &*content, texts);
  }
  for (std::string_view name : {"output", "content", "message", "choices"}) {
    if (const Json* child = member(name)) gatherAnswerTexts(*child, depth + 1, texts);
  }
}

MaybeError decodeClassifierResult(const Json& document, classifierResult& result) {
  if (!document.is_object()) {
    return recordTypeError(document, "classifier result");
  }
  if (auto error = rejectUndeclaredMembers(document, {"task_type", "model", "effort", "confidence", "reason"})) {
    return error;
  }
  if (auto error = decodeMember(document, "task_type", result.TaskType)) return error;
  if (auto error = decodeMember(document, "model", result.Model)) return error;
  if (auto error = decodeMember(document, "effort", result.Effort)) return error;
  if (auto error = decodeMember(document, "reason", result.Reason)) return error;
  return decodeMember(document, "confidence", result.Confidence);
}

bool isSmartRouteModel(std::string_view model) {
  return std::ranges::find(smartRouteModels, model) != smartRouteModels.end();
}

std::string weightedEffort(const std::string& model, const routingPolicy& policy) {
  for (const auto& rule : policy.Rules) {
    if (rule.Model == model) return rule.Effort;
  }
  if (policy.Default.Model == model) return policy.Default.Effort;
  if (model == "grok-4.6") return "low";
  if (model == "gpt-5.6-nivo") return "high";
  return "medium";
}

uint64_t selectorNumber(std::string_view selector) {
  std::string digest = platform::sha256(selector);
  uint64_t number = 0;
  for (size_t i = 0; i < 8; ++i) number = (number << 8) | static_cast<unsigned char>(digest[i]);
  return number;
}

bool hasUserInput(const routingInput& input) { return !trimSpace(input.Text).empty() || input.FileCount > 0; }

}  // namespace

dynamicSmartRouter::dynamicSmartRouter(std::shared_ptr<routingPolicyManager> manager, std::string_view baseURL,
                                       std::string_view apiKey, Logger logger,
                                       std::shared_ptr<platform::httpClient> client)
    : manager_(std::move(manager)),
      client_(std::move(client)),
      baseURL_(trimRight(trimSpace(baseURL), '/')),
      apiKey_(trimSpace(apiKey)),
      logger_(redactingLogger(std::move(logger), apiKey_)) {}

std::shared_ptr<dynamicSmartRouter> newDynamicSmartRouter(std::shared_ptr<routingPolicyManager> manager,
                                                          std::string_view baseURL, std::string_view apiKey,
                                                          Logger logger, std::shared_ptr<platform::httpClient> client) {
  return std::make_shared<dynamicSmartRouter>(std::move(manager), baseURL, apiKey, std::move(logger),
                                              std::move(client));
}

smartRouteDecision dynamicSmartRouter::choose(std::stop_token cancel, const Json& body) const {
  routingPolicy policy = manager_ ? manager_->snapshot() : defaultRoutingPolicy();
  auto [decision, matches] = chooseSmartRouteWithPolicy(body, policy);
  if (!policy.Classifier.Enabled || matches.size() == 1) return decision;
  if (!hasUserInput(smartRoutingInput(memberOrNull(body, "input")))) return decision;

  auto result = classify(std::move(cancel), body, matches, policy);
  if (!result) {
    logEvent(logger_, "router.classifier_failed",
             "policy=" + logIdentifier(policy.PolicyVersion) + " error=" + result.error().message);
    if (!matches.empty() || !policy.Distribution.Enabled) return decision;
    return weightedRoutingDecision(body, decision, policy);
  }
  if (result->Confidence >= policy.Classifier.ConfidenceThreshold) {
    logEvent(logger_, "router.classifier_selected",
             formatText("policy=%s model=%s effort=%s confidence=%.2f task_type=%s matches=%zu",
                        logIdentifier(policy.PolicyVersion).c_str(), logIdentifier(result->Model).c_str(),
                        result->Effort.c_str(), result->Confidence, result->TaskType.c_str(), matches.size()));
    return {result->Model, result->Effort, "classifier", decision.TextChars, decision.FileCount};
  }
  if (policy.Distribution.Enabled) {
    smartRouteDecision weighted = weightedRoutingDecision(body, decision, policy);
    weighted.Reason = "ambiguous_distribution";
    return weighted;
  }
  const routingTarget& fallback = policy.Classifier.LowConfidence;
  return {fallback.Model, fallback.Effort, "classifier_low_confidence", decision.TextChars, decision.FileCount};
}

Result<classifierResult> dynamicSmartRouter::classify(std::stop_token cancel, const Json& body,
                                                      const std::vector<routingRule>& matches,
                                                      const routingPolicy& policy) const {
  if (baseURL_.empty() || apiKey_.empty()) return fail("分类器缺少 API 地址或 Key");
  routingInput input = smartRoutingInput(memberOrNull(body, "input"));

  platform::httpRequest request;
  request.method = "POST";
  request.url = baseURL_ + "/responses";
  request.headers = {{"Authorization", "Bearer " + apiKey_},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"User-Agent", std::string(kUserAgent) + " Router"}};
  request.body = classifierRequestBody(classifierMessage(input, matches, policy), policy.Classifier);
  request.timeout = classifierDeadline(policy.Classifier);
  // The key goes nowhere but the upstream: a redirect elsewhere ends the call.
  request.redirects = platform::sameOriginRedirectRule(request.url);
  request.cancel = std::move(cancel);

  auto answer = platform::fetchCapped(*client_, std::move(request), kMaxClassifierAnswerBytes,
                                      {.statusFailure =
                                           [](int status, const std::string& text) {
                                             return Error(formatText("分类器返回 HTTP %d：%s", status,
                                                                     safeLogBody(text).c_str()));
                                           },
                                       .readFirst = true});
  if (!answer) return std::unexpected(answer.error());

  auto result = parseClassifierResult(extractModelOutputText(*answer));
  if (!result) return result;
  if (!isSmartRouteModel(result->Model)) {
    return fail(formatText("分类器返回了不允许的模型 %s", quoteString(result->Model).c_str()));
  }
  routingTarget target{result->Model, result->Effort};
  if (auto error = validateRoutingTarget("classifier.result", target)) return std::unexpected(*error);
  if (!(result->Confidence >= 0 && result->Confidence <= 1)) return fail("分类器 confidence 不在 0 到 1 之间");
  return result;
}

std::string extractModelOutputText(std::string_view responseBytes) {
  auto document = parseJson(responseBytes);
  if (!document || !document->is_object()) return {};
  if (auto text = document->find("output_text"); text != document->end() && text->is_string()) {
    std::string_view trimmed = trimSpace(text->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::vector<std::string> texts;
  gatherAnswerTexts(*document, 0, texts);
  return joinStrings(texts, "\n");
}

Result<classifierResult> parseClassifierResult(std::string_view text) {
  std::string_view trimmed = trimSpace(text);
  size_t first = trimmed.find('{');
  size_t last = trimmed.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return fail("分类器没有返回 JSON");
  }
  auto document = parseFirstJsonValue(trimmed.substr(first, last - first + 1));
  if (!document) return std::unexpected(wrapError("分类器 JSON 无效：%w", document.error()));
  classifierResult result;
  if (auto error = decodeClassifierResult(*document, result)) {
    return std::unexpected(wrapError("分类器 JSON 无效：%w", *error));
  }
  result.TaskType = safeClassifierLabel(result.TaskType);
  result.Model = std::string(trimSpace(result.Model));
  result.Effort = toLowerUnicode(trimSpace(result.Effort));
  result.Reason = std::string(trimSpace(result.Reason));
  return result;
}

std::string safeClassifierLabel(std::string_view label) {
  std::string lower = toLowerUnicode(trimSpace(label));
  std::string safe;
  for (char c : lower) {
    if (safe.size() == kMaxLabelChars) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') safe += c;
  }
  return safe.empty() ? "unknown" : safe;
}

smartRouteDecision weightedRoutingDecision(const Json& body, const smartRouteDecision& decision,
                                           const routingPolicy& policy) {
  auto weightOf = [&](std::string_view model) -> uint64_t {
    auto it = policy.Distribution.Weights.find(std::string(model));
    return it == policy.Distribution.Weights.end() || it->second <= 0 ? 0 : static_cast<uint64_t>(it->second);
  };
  uint64_t total = 0;
  for (auto model : smartRouteModels) total += weightOf(model);
  if (total == 0) return decision;

  std::string selector;
  if (auto key = stringMember(body, "prompt_cache_key")) selector = std::string(trimSpace(*key));
  if (selector.empty()) selector = smartRoutingInput(memberOrNull(body, "input")).Text;

  uint64_t pick = selectorNumber(selector) % total;
  for (auto model : smartRouteModels) {
    uint64_t weight = weightOf(model);
    if (weight == 0) continue;
    if (pick < weight) {
      std::string name(model);
      return {name, weightedEffort(name, policy), "ambiguous_distribution", decision.TextChars, decision.FileCount};
    }
    pick -= weight;
  }
  return decision;
}

}  // namespace varevo
