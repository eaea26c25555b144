// libFuzzer over what an upload reaches: the upload check, the verdict
// engine for every product (and its answer as JSON), and the audience
// profile with its facets. Any crash, leak or undefined behaviour is a
// finding; refusals are the expected outcome for most inputs.
#include "answer.h"
#include "catalogue.h"
#include "requirements.h"
#include "rollup.h"
#include "support/shipped.h"
#include "upload_check.h"

#include <cstdint>
#include <cstdlib>

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Rollup judge(shipped());
  Result<nlohmann::json> document =
      readUploadDocument({reinterpret_cast<const char *>(data), size});
  if (document.failed())
    return 0;
  for (const Product &product : shipped().products)
    reportJson(judgeScan((*document)["hardware"], product), shipped(), product)
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  judge.facets(profileOf(*document));
  return 0;
}
