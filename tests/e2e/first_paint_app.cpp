// The app over the real page with a store that never answers: the first state read stays
// pending, so whatever look the window shows was chosen before any answer came back.

#include <chrono>
#include <memory>
#include <thread>

#include "core/app.h"
#include "core/app_pages.h"
#include "core/command_bridge.h"

namespace {

class SilentFetcher final : public tolvane::Fetcher {
 public:
  tolvane::Result<std::string> fetch_document(const std::string&, std::uint64_t) const override {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return tolvane::fail("No answer.");
  }
  tolvane::Result<tolvane::FileStamp> download_to_file(const std::string&,
                                                       const std::filesystem::path&, std::uint64_t,
                                                       const tolvane::ProgressFn&,
                                                       const tolvane::WrittenFn&) const override {
    return tolvane::fail("No answer.");
  }
};

}  // namespace

int main() {
  tolvane::CommandContext context = tolvane::production_context();
  context.store = [] {
    return tolvane::StoreConfig{.base_url = "https://127.0.0.1:9/packages",
                                .list_key = std::string(44, 'A'),
                                .fetcher = std::make_unique<SilentFetcher>()};
  };
  tolvane::run_app(tolvane::app_page_files(), std::move(context));
}
