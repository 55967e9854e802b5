// CloudTympanKeyVerifier: CloudTympan's key check with its errors in the settings' terms.
#include "Parlix/Speech/CloudTympanKeyVerifier.h"

namespace parlix {

std::exception_ptr CloudTympanKeyVerifier::translated(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CloudTympanError& e) {
    using Kind = ASRKeyCheckError::Kind;
    switch (e.errorCase()) {
      case CloudTympanError::Case::httpError:
        return std::make_exception_ptr(ASRKeyCheckError(Kind::httpStatus, static_cast<int>(e.code()), e.what()));
      case CloudTympanError::Case::elevenLabsQuotaExceeded:
        return std::make_exception_ptr(ASRKeyCheckError(Kind::elevenLabsQuotaExceeded, 0, e.what()));
      case CloudTympanError::Case::elevenLabsQuotaNearlyExhausted:
        return std::make_exception_ptr(ASRKeyCheckError(Kind::elevenLabsQuotaNearlyExhausted, 0, e.what()));
      case CloudTympanError::Case::missingAPIKey:
        return std::make_exception_ptr(ASRKeyCheckError(Kind::missingAPIKey, 0, e.what()));
      default: return std::make_exception_ptr(ASRKeyCheckError(Kind::other, 0, e.what()));
    }
  } catch (...) {
    return error;
  }
}

awaitable<void> CloudTympanKeyVerifier::verifyAPIKey(ASREngine engine, std::string apiKey,
                                                     std::optional<std::string> endpoint,
                                                     std::chrono::milliseconds timeout) {
  const CloudTympanVerification result = co_await tympan_.verifyAPIKey(engine, std::move(apiKey), std::move(endpoint),
                                                                       static_cast<double>(timeout.count()) / 1000.0);
  if (!result.succeeded) std::rethrow_exception(translated(result.error));
}

}  // namespace parlix
