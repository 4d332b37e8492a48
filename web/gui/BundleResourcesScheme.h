#pragma once
// Registers a BundleResources server as the handler of the "marrowfinch" scheme
// on a WebKitWebContext and marks the scheme secure and local, so remote pages
// can neither link to nor embed the application's own pages.
#include "web/BundleResources.h"

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace mrf {

// The context keeps `resources` alive for as long as the registration lasts.
void registerBundleResources(WebKitWebContext* context, std::shared_ptr<const BundleResources> resources);

// Answers one scheme request from `resources` (every answer is complete on return).
void answerSchemeRequest(const BundleResources& resources, WebKitURISchemeRequest* request);

}  // namespace mrf
