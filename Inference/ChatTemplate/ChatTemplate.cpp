// Compiling and rendering chat templates, and finding a model folder's template.
#include "Inference/ChatTemplate/ChatTemplate.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Inference/ChatTemplate/TemplateAst.h"

namespace parlix::inference {
namespace {

// The file's bytes when it is a regular file no larger than maxBytes; nullopt when absent.
std::optional<std::string> readBounded(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  if (size > maxBytes) {
    throw TemplateLimitExceeded(path.filename().string() + " is larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

ChatTemplate ChatTemplate::compile(std::string_view source, TemplateLimits limits) {
  return ChatTemplate(tmpl::parseTemplate(source, limits));
}

std::string ChatTemplate::render(const TemplateValue& variables) const {
  tmpl::Runtime rt(*program_, variables);
  std::string out;
  rt.swapOutput(&out);
  try {
    rt.run(program_->body);
  } catch (const TemplateLimitExceeded&) {
    throw;
  } catch (const TemplateError& e) {
    throw TemplateError(std::string(e.what()) + " (template line " + std::to_string(rt.line) + ")");
  }
  return out;
}

std::string ChatTemplate::render(const nlohmann::ordered_json& variables) const {
  return render(TemplateValue::fromJson(variables));
}

std::optional<std::string> ChatTemplate::loadSource(const std::filesystem::path& modelFolder, std::size_t maxSourceBytes) {
  if (auto source = readBounded(modelFolder / "chat_template.jinja", maxSourceBytes)) return source;
  // tokenizer_config.json also carries the added-token tables, so it may be larger.
  const auto config = readBounded(modelFolder / "tokenizer_config.json", std::max<std::size_t>(maxSourceBytes, 64u << 20));
  if (!config) return std::nullopt;
  const auto json = nlohmann::json::parse(*config, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) throw TemplateError("tokenizer_config.json is not a JSON object");
  const auto found = json.find("chat_template");
  if (found == json.end()) return std::nullopt;
  std::optional<std::string> source;
  if (found->is_string()) {
    source = found->get<std::string>();
  } else if (found->is_array()) {
    for (const auto& entry : *found) {
      if (entry.is_object() && entry.value("name", "") == "default" && entry.contains("template") &&
          entry["template"].is_string()) {
        source = entry["template"].get<std::string>();
      }
    }
  }
  if (source && source->size() > maxSourceBytes) {
    throw TemplateLimitExceeded("chat template larger than " + std::to_string(maxSourceBytes) + " bytes");
  }
  return source;
}

}  // namespace parlix::inference
