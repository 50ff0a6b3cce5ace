// Export to WebP, lossless.
#include "LoaderFrame.h"

namespace {

using namespace mv::loaders;

// Loading is off and saving is on, and Only(FileFormat::WebP) narrows the format set to WebP,
// which is also the format written.
constexpr LoaderInfo kInfo{"L_WebP", "Изображение WebP", "*.webp", false, true, Only(FileFormat::WebP), FileFormat::WebP};

}  // namespace

// Each loader library's entry: the shared loader frame is built from kInfo and the host's
// services.
MV_EXPORT MvPlugin* PluginEntry(MvServices* services) { return MakeLoader(services, kInfo); }
MV_LOADER_OPTIONS_EXPORT
