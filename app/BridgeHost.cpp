#include "app/BridgeHost.h"

#include "store/WindowState.h"
#include "update/SignedUpdates.h"
#include "update/SupportTools.h"
#include "update/UpdateTransfer.h"

#include <glib-object.h>

namespace mrf {

// One session for every check the settings page starts, made on first use.
struct BridgeHost::UpdateCheckSession {
  SoupSession* session = makeUpdateSession();
  ~UpdateCheckSession() { g_object_unref(session); }
};

void BridgeHost::checkForUpdate(UpdateCheckDone done) {
  if (!updateSession_) updateSession_ = std::make_shared<UpdateCheckSession>();
  // The session stays alive for the request even if the host goes first.
  auto keep = updateSession_;
  SignedUpdates::check(keep->session, SignedRelease::publicFeed(),
                       [keep, done = std::move(done)](UpdateResult<SignedRelease> result) {
                         if (result.ok()) {
                           done(result.get());
                         } else {
                           done(std::nullopt);
                         }
                       });
}

std::optional<std::string> BridgeHost::diagnostics() {
  const auto workspace = this->workspace();
  return SupportTools::diagnostics(metadata(), mainWindowFrame(), std::string(rawValue(windowState().mode)),
                                   workspace ? workspace->diagnosticFailure() : "none");
}

}  // namespace mrf
