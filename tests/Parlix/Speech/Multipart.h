// Reads a multipart/form-data body as a server would: by the boundary its Content-Type
// names, so a test sees exactly the parts the client framed.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fakes/FakeServer.h"

namespace parlix::test {

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
  std::string data;
};

inline std::optional<std::string> dispositionValue(const std::string& line, const std::string& key) {
  const std::string marker = key + "=\"";
  const auto at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto end = line.find('"', at + marker.size());
  return line.substr(at + marker.size(), end - at - marker.size());
}

// Throws when the body does not follow the boundary of its Content-Type.
inline std::vector<FormPart> formParts(const fakes::FakeRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const auto at = type.find("boundary=");
  if (!type.starts_with("multipart/form-data") || at == std::string::npos) throw std::runtime_error("not multipart");
  const std::string delimiter = "--" + type.substr(at + 9);
  const std::string& body = request.body;
  std::vector<FormPart> parts;
  std::size_t position = body.find(delimiter);
  if (position != 0) throw std::runtime_error("no opening boundary");
  for (;;) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) return parts;
    if (body.compare(position, 2, "\r\n") != 0) throw std::runtime_error("bad boundary line");
    position += 2;
    const auto headersEnd = body.find("\r\n\r\n", position);
    const auto next = body.find("\r\n" + delimiter, headersEnd);
    if (headersEnd == std::string::npos || next == std::string::npos) throw std::runtime_error("unterminated part");
    FormPart part;
    std::size_t line = position;
    while (line < headersEnd) {
      const auto end = body.find("\r\n", line);
      const std::string header = body.substr(line, std::min(end, headersEnd) - line);
      if (header.starts_with("Content-Disposition:")) {
        part.name = dispositionValue(header, "name").value_or("");
        part.fileName = dispositionValue(header, "filename");
      } else if (header.starts_with("Content-Type:")) {
        part.contentType = header.substr(header.find(':') + 2);
      }
      line = end + 2;
    }
    part.data = body.substr(headersEnd + 4, next - headersEnd - 4);
    parts.push_back(std::move(part));
    position = next + 2;
  }
}

// The values of the text parts named `name`, in order.
inline std::vector<std::string> values(const std::vector<FormPart>& parts, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    if (part.name == name) out.push_back(part.data);
  }
  return out;
}

}  // namespace parlix::test
