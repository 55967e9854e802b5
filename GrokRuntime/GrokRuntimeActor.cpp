// GrokRuntimeActor: handshake with its isolation contract, requests and notifications,
// the read loop and the dispatch of incoming lines, error mapping, and the account
// operations.
#include "GrokRuntime/GrokRuntimeActor.h"

#include "GrokRuntime/GrokRuntimeConfiguration.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Object = AgentJSONValue::Object;

constexpr std::string_view kAPIKeyMethod = "xai.api_key";
constexpr std::size_t kMaxDeviceCodeCharacters = 64;

std::optional<std::string> textAt(const AgentJSONValue* value, std::string_view key) {
  const auto* text = value ? value->stringAt(key) : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A line whose delivery nobody waits for.
awaitable<void> sendQuietly(std::shared_ptr<AgentTransporting> transport, std::string line) {
  try {
    co_await transport->send(std::move(line));
  } catch (...) {
    // The agent is going away; nothing is left to answer.
  }
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

GrokRuntimeFailure mapRPCError(const AgentJSONValue& error) {
  std::string text;
  if (const auto* message = error.stringAt("message")) text = *message;
  if (const auto* data = error.stringAt("data")) text += (text.empty() ? "" : ": ") + *data;
  const std::string lower = UnicodeText::lowercased(text);
  const auto status = error.firstHTTPStatusCode();
  if (status == 401 || contains(lower, "auth") || contains(lower, "session expired") ||
      contains(lower, "subscription is required")) {
    return GrokRuntimeFailure::authFailed();
  }
  if (status == 429 || contains(lower, "rate limit") || contains(lower, "quota")) {
    return GrokRuntimeFailure::rateLimited();
  }
  if (contains(lower, "model") && (contains(lower, "not found") || contains(lower, "unavailable"))) {
    return GrokRuntimeFailure::modelUnavailable();
  }
  return GrokRuntimeFailure::protocolError(text.empty() ? "rpc error" : text);
}

bool isTrustedAuthURL(const AgentAuthURL& url) {
  if (url.scheme != "https" || (url.port && *url.port != 443) || url.hasUserInfo || url.host.empty()) return false;
  const std::string host = UnicodeText::lowercased(url.host);
  for (const auto& domain : GrokRuntimeConfiguration::trustedSignInDomains()) {
    if (host == domain || host.ends_with("." + domain)) return true;
  }
  return false;
}

std::optional<std::string> deviceUserCode(const AgentAuthURL& url) {
  for (const auto& item : url.queryItems) {
    if (item.name != "user_code") continue;
    if (!item.value) return std::nullopt;
    const std::string code(UnicodeText::trimmingWhitespaceAndNewlines(*item.value));
    const auto length = UnicodeText::characterCount(code);
    if (length < 1 || length > kMaxDeviceCodeCharacters) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

GrokAccountState accountFromMeta(const AgentJSONValue* meta, const std::string& methodID) {
  GrokAccountState account;
  account.methodID = methodID;
  if (!meta) return account;
  account.email = textAt(meta, "email");
  account.planType = textAt(meta, "subscriptionTier");
  if (!account.planType) account.planType = textAt(meta, "subscription_tier");
  account.gateMessage = textAt(meta->find("gate"), "message");
  return account;
}

}  // namespace

GrokRuntimeActor::GrokRuntimeActor(asio::any_io_executor executor, std::shared_ptr<AgentTransporting> transport,
                                   GrokRuntimeTimeouts timeouts)
    : queue_(std::move(executor), "com.tovan.parlix.grok-runtime"), transport_(std::move(transport)), timeouts_(timeouts) {}

std::string GrokRuntimeActor::vendorMethod(std::string_view suffix) const {
  return "_" + std::string(GrokRuntimeConfiguration::kVendorDomain) + std::string(suffix);
}

awaitable<void> GrokRuntimeActor::start(std::string clientVersion, std::optional<std::string> systemPromptOverride) {
  return onActor<void>([self = shared_from_this(), clientVersion = std::move(clientVersion),
                        systemPromptOverride = std::move(systemPromptOverride)](const TaskToken&) {
    return self->doStart(clientVersion, systemPromptOverride);
  });
}

awaitable<void> GrokRuntimeActor::shutdown() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) { return self->doShutdown(); });
}

awaitable<std::vector<GrokAuthMethod>> GrokRuntimeActor::availableAuthMethods() {
  return onActor<std::vector<GrokAuthMethod>>([self = shared_from_this()](const TaskToken&) -> awaitable<std::vector<GrokAuthMethod>> {
    co_return self->authMethods_;
  });
}

awaitable<std::optional<std::string>> GrokRuntimeActor::defaultAuthMethodID() {
  return onActor<std::optional<std::string>>(
      [self = shared_from_this()](const TaskToken&) -> awaitable<std::optional<std::string>> {
        co_return self->defaultAuthMethod_;
      });
}

awaitable<GrokModelCatalog> GrokRuntimeActor::currentModelCatalog() {
  return onActor<GrokModelCatalog>([self = shared_from_this()](const TaskToken&) -> awaitable<GrokModelCatalog> {
    co_return self->modelCatalog_;
  });
}

awaitable<GrokAccountState> GrokRuntimeActor::authenticate(std::string methodID, bool interactive,
                                                           double timeoutSeconds) {
  return onActor<GrokAccountState>(
      [self = shared_from_this(), methodID = std::move(methodID), interactive, timeoutSeconds](const TaskToken&) {
        return self->doAuthenticate(methodID, interactive, timeoutSeconds);
      });
}

awaitable<GrokAccountState> GrokRuntimeActor::authInfo() {
  return onActor<GrokAccountState>([self = shared_from_this()](const TaskToken&) { return self->doAuthInfo(); });
}

awaitable<std::optional<GrokLoginTicket>> GrokRuntimeActor::loginURL() {
  return onActor<std::optional<GrokLoginTicket>>(
      [self = shared_from_this()](const TaskToken&) { return self->doLoginURL(); });
}

awaitable<void> GrokRuntimeActor::logout() {
  return onActor<void>([self = shared_from_this()](const TaskToken&) { return self->doLogout(); });
}

awaitable<void> GrokRuntimeActor::doStart(std::string clientVersion, std::optional<std::string> systemPromptOverride) {
  if (isStarted_) co_return;
  try {
    transport_->start();
  } catch (const std::exception& e) {
    throw GrokRuntimeFailure::launchFailed(e.what());
  }
  isStarted_ = true;
  readLoopCancelled_ = false;
  asio::co_spawn(queue_.executor(), readLoop(), logIfThrown("grok runtime read loop"));

  Object meta{{"clientType", "parlix"},
              {"clientIdentifier", "parlix"},
              {"clientVersion", AgentJSONValue(clientVersion)},
              {"startupHints", Object{{"nonInteractive", true}, {"skipGitStatus", true}, {"skipProjectLayout", true}}}};
  if (systemPromptOverride && !systemPromptOverride->empty()) {
    meta.emplace("systemPromptOverride", AgentJSONValue(*systemPromptOverride));
  }
  AgentJSONValue params(Object{
      {"protocolVersion", 1},
      {"clientCapabilities", Object{{"fs", Object{{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
      {"_meta", AgentJSONValue(std::move(meta))}});
  const auto result = co_await request("initialize", std::move(params), timeouts_.request);
  applyInitializeResult(result);
}

void GrokRuntimeActor::applyInitializeResult(const AgentJSONValue& result) {
  const auto* version = result.find("protocolVersion");
  const auto* meta = result.objectAt("_meta");
  const auto* servers = meta ? meta->arrayAt("mcpServers") : nullptr;
  const bool isolated = version && version->intValue() == 1 && meta && meta->boolAt("grokShell") == true &&
                        servers && servers->empty();
  if (!isolated) throw GrokRuntimeFailure::protocolError("initialize isolation contract mismatch");

  std::vector<GrokAuthMethod> methods;
  if (const auto* advertised = result.arrayAt("authMethods")) {
    for (const auto& element : *advertised) {
      const auto* id = element.stringAt("id");
      const auto* name = element.stringAt("name");
      if (id && name) methods.push_back({*id, *name, textAt(&element, "description")});
    }
  }
  for (const auto& method : methods) {
    if (method.id == kAPIKeyMethod) {
      throw GrokRuntimeFailure::protocolError("API-key auth advertised by subscription runtime");
    }
  }
  authMethods_ = std::move(methods);
  defaultAuthMethod_ = textAt(meta, "defaultAuthMethodId");
  if (auto catalog = parseModelCatalog(meta->find("modelState"))) modelCatalog_ = std::move(*catalog);
}

std::optional<GrokModelCatalog> GrokRuntimeActor::parseModelCatalog(const AgentJSONValue* state) {
  if (!state) return std::nullopt;
  GrokModelCatalog catalog;
  catalog.currentModelID = textAt(state, "currentModelId");
  if (const auto* models = state->arrayAt("availableModels")) {
    for (const auto& element : *models) {
      const auto* id = element.stringAt("modelId");
      if (!id || id->empty()) continue;
      GrokModelInfo info;
      info.id = *id;
      info.displayName = textAt(&element, "name").value_or(*id);
      info.description = textAt(&element, "description");
      info.isDefault = catalog.currentModelID == *id;
      catalog.models.push_back(std::move(info));
    }
  }
  return catalog;
}

awaitable<void> GrokRuntimeActor::doShutdown() {
  if (forcedCancelTask_) forcedCancelTask_->cancel();
  forcedCancelTask_.reset();
  readLoopCancelled_ = true;
  co_await transport_->shutdown();
  hasExited_ = true;
  isStarted_ = false;
  failAll(GrokRuntimeFailure::runtimeCrash());
}

awaitable<void> GrokRuntimeActor::readLoop() {
  // The loop keeps the actor alive while the process's events run.
  auto self = shared_from_this();
  for (;;) {
    auto event = co_await transport_->events().next();
    if (!event || readLoopCancelled_) break;
    if (event->kind == AgentTransportEvent::Kind::exited) {
      hasExited_ = true;
      AppLogger::grokRuntime().warning("ACP runtime 退出 (code " + std::to_string(event->code) + ")");
      failAll(GrokRuntimeFailure::runtimeCrash());
    } else {
      handleLine(event->text);
    }
  }
}

awaitable<AgentJSONValue> GrokRuntimeActor::request(std::string method, AgentJSONValue params, double timeoutSeconds) {
  if (!isStarted_ || hasExited_) throw GrokRuntimeFailure::runtimeCrash();
  const int64_t id = nextRequestID_++;
  const std::string line = GrokRPCRequest{id, method, std::move(params)}.encode();
  auto reply = pendingRequests_.add(id);
  bool sent = true;
  try {
    co_await transport_->send(line);
  } catch (...) {
    sent = false;
  }
  if (!sent) {
    // Still ours unless an exit or a shutdown failed it meanwhile.
    if (pendingRequests_.take(id)) reply->fail(std::make_exception_ptr(GrokRuntimeFailure::runtimeCrash()));
  } else {
    pendingRequests_.setTimer(id, queue_.asyncAfter(durationFromSeconds(timeoutSeconds),
                                                    [weak = weak_from_this(), id, method] {
                                                      if (auto self = weak.lock()) self->expireRequest(id, method);
                                                    }));
  }
  co_return co_await reply->wait();
}

void GrokRuntimeActor::expireRequest(int64_t id, const std::string& method) {
  if (auto reply = pendingRequests_.take(id)) reply->fail(std::make_exception_ptr(GrokRuntimeFailure::timeout(method)));
}

awaitable<void> GrokRuntimeActor::notify(std::string method, AgentJSONValue params) {
  const std::string line = GrokRPCRequest{std::nullopt, method, std::move(params)}.encode();
  try {
    co_await transport_->send(line);
  } catch (...) {
    throw GrokRuntimeFailure::runtimeCrash();
  }
}

void GrokRuntimeActor::failAll(const GrokRuntimeFailure& failure) {
  pendingRequests_.failAll(std::make_exception_ptr(failure));
}

void GrokRuntimeActor::handleLine(const std::string& line) {
  GrokRPCIncoming incoming;
  try {
    incoming = GrokRPCIncoming::decode(line);
  } catch (const AgentJSONDecodingError&) {
    recordProtocolViolation("malformed protocol line");
    return;
  }
  if (incoming.id && incoming.id->kind() == AgentJSONValue::Kind::number && (incoming.result || incoming.error)) {
    const auto id = incoming.id->intValue();
    auto reply = id ? pendingRequests_.take(*id) : nullptr;
    if (!reply) return;
    if (incoming.error) {
      reply->fail(std::make_exception_ptr(mapRPCError(*incoming.error)));
    } else {
      reply->resume(std::move(*incoming.result));
    }
    return;
  }
  if (!incoming.method) return;
  if (!incoming.id) {
    handleNotification(*incoming.method, incoming.params ? *incoming.params : AgentJSONValue(Object{}));
  } else {
    handleAgentRequest(*incoming.id, *incoming.method);
  }
}

void GrokRuntimeActor::handleNotification(const std::string& method, const AgentJSONValue& params) {
  if (method == vendorMethod("/models/update") || method == std::string(GrokRuntimeConfiguration::kVendorDomain) + "/models/update") {
    if (auto catalog = parseModelCatalog(&params)) modelCatalog_ = std::move(*catalog);
  } else if (method == "session/update") {
    handleSessionUpdate(params);
  } else if (contains(UnicodeText::lowercased(method), "mcp")) {
    recordProtocolViolation("unexpected MCP notification: " + method);
  }
}

void GrokRuntimeActor::handleAgentRequest(const AgentJSONValue& id, const std::string& method) {
  recordProtocolViolation("unexpected agent request: " + method);
  // We offer no client tools (no files, no terminal): every request gets "method not found".
  const GrokRPCErrorResponse answer{
      id, AgentJSONValue(Object{{"code", -32601}, {"message", "Parlix text enhancement does not expose client tools"}})};
  asio::co_spawn(queue_.executor(), sendQuietly(transport_, answer.encode()), asio::detached);
}

void GrokRuntimeActor::recordProtocolViolation(const std::string& reason) {
  if (!activePrompt_) {
    AppLogger::grokRuntime().warning("ACP protocol violation: " + reason);
    return;
  }
  activePrompt_->protocolFailure = reason;
  requestPromptCancel();
}

awaitable<GrokAccountState> GrokRuntimeActor::doAuthenticate(std::string methodID, bool interactive,
                                                             double timeoutSeconds) {
  bool advertised = false;
  for (const auto& method : authMethods_) advertised = advertised || method.id == methodID;
  if (methodID == kAPIKeyMethod || !advertised) throw GrokRuntimeFailure::authFailed();
  AgentJSONValue params(Object{{"methodId", AgentJSONValue(methodID)},
                               {"_meta", Object{{"headless", !interactive}, {"useOAuth", true}}}});
  const auto result = co_await request("authenticate", std::move(params), timeoutSeconds);
  co_return accountFromMeta(result.objectAt("_meta"), methodID);
}

awaitable<GrokAccountState> GrokRuntimeActor::doAuthInfo() {
  const auto result = co_await request(vendorMethod("/auth/info"), AgentJSONValue(Object()), timeouts_.request);
  const auto method = textAt(&result, "methodId");
  if (method == kAPIKeyMethod) throw GrokRuntimeFailure::authFailed();
  co_return GrokAccountState{method, textAt(&result, "email"), std::nullopt, textAt(&result, "userBlockedReason")};
}

awaitable<std::optional<GrokLoginTicket>> GrokRuntimeActor::doLoginURL() {
  const auto result = co_await request(vendorMethod("/auth/get_url"), AgentJSONValue(Object()), timeouts_.signInURL);
  const auto* address = result.stringAt("auth_url");
  if (!address) co_return std::nullopt;
  const auto url = AgentAuthURL::parse(*address);
  if (!url || !isTrustedAuthURL(*url)) throw GrokRuntimeFailure::untrustedAuthURL();
  GrokLoginTicket ticket{*url, textAt(&result, "mode"), deviceUserCode(*url)};
  if (ticket.mode && UnicodeText::lowercased(*ticket.mode) == "device" && !ticket.deviceCode) {
    throw GrokRuntimeFailure::protocolError("device auth URL missing user_code");
  }
  co_return ticket;
}

awaitable<void> GrokRuntimeActor::doLogout() {
  co_await request(vendorMethod("/auth/logout"), AgentJSONValue(Object()), timeouts_.request);
}

}  // namespace parlix
