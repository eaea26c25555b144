// Any bytes as the service's answer, as much of it as the client reads.
#include "json.h"
#include "upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char *>(data), std::min(size, answerLimitBytes));
  Answer answer;
  bool failed = readAnswer(body, answer).has_value();
  Verdict verdict = judgeAnswer(200, body);
  if ((verdict == Verdict::Stored) != (!failed && answer.State == "stored"))
    __builtin_trap();
  return 0;
}
