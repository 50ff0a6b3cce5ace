#include "PluginManager.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DynamicLibrary.h"
#include "ProgramFiles.h"
#include "Prompts.h"

namespace mv {

const char* const TPluginManager::kDuplicateMessage =
    "Не удалось загрузить плагин: класс плагина уже был зарегистрирован ранее.";
const char* const TPluginManager::kUntrustedFolderMessage =
    "Плагины не загружены: папку плагинов могут изменить другие пользователи: ";
const char* const TPluginManager::kForeignFolderMessage =
    "Плагины не загружены: папка плагинов принадлежит другому пользователю: ";
const char* const TPluginManager::kUntrustedPluginMessage =
    "Плагин не загружен: его могут изменить другие пользователи: ";
const char* const TPluginManager::kForeignPluginMessage =
    "Плагин не загружен: он принадлежит другому пользователю: ";

namespace {

// Identifiers are equal when they have the same length and the same bytes.
bool SameIdentifier(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every exception escaping plug-in code is turned into a neutral answer here.
std::string IdentifierOf(MvPlugin* p) {
  try {
    return p->GetIdentifier();
  } catch (...) {
    return std::string();
  }
}

}  // namespace

TPluginManager::TPluginManager() = default;

// Releases the sequences only: plug-ins still registered are neither finalised nor deleted.
TPluginManager::~TPluginManager() = default;

int TPluginManager::GetLoaderCount() { return static_cast<int>(Loaders.size()); }

int TPluginManager::GetFilterCount() { return static_cast<int>(Filters.size()); }

MvLoader* TPluginManager::GetLoader(int index) {
  return static_cast<MvLoader*>(Loaders[static_cast<std::size_t>(index)].Plugin);
}

MvFilter* TPluginManager::GetFilter(int index) {
  return static_cast<MvFilter*>(Filters[static_cast<std::size_t>(index)].Plugin);
}

MvLoader* TPluginManager::FindLoader(std::string identifier) {
  for (auto& r : Loaders)
    if (SameIdentifier(IdentifierOf(r.Plugin), identifier)) return static_cast<MvLoader*>(r.Plugin);
  return nullptr;
}

MvFilter* TPluginManager::FindFilter(std::string identifier) {
  for (auto& r : Filters)
    if (SameIdentifier(IdentifierOf(r.Plugin), identifier)) return static_cast<MvFilter*>(r.Plugin);
  return nullptr;
}

MvPlugin* TPluginManager::LoadPlugin(std::string fileName) {
  if (!IsRegularFile(fileName)) return nullptr;
  // The system loader does not search the current directory, and it knows an
  // already loaded library by the name it was opened with: give it the full
  // path, so two folders' "a.plugin" are never taken for the same library.
  std::string path = fileName;
  if (path.empty() || path[0] != '/') path = CurrentDirectory() + "/" + path;
  void* library = DynamicLibrary::Open(path);
  if (!library) return nullptr;
  auto entry = reinterpret_cast<MvPluginEntryFn>(DynamicLibrary::Symbol(library, "PluginEntry"));
  if (!entry) {
    DynamicLibrary::Close(library);
    return nullptr;
  }
  MvPlugin* object = entry(Services);
  if (!object) {
    DynamicLibrary::Close(library);
    return nullptr;
  }

  // Tell the kind by a run-time type test, filters first.
  std::deque<TPlugin>* list = nullptr;
  if (dynamic_cast<MvFilter*>(object))
    list = &Filters;
  else if (dynamic_cast<MvLoader*>(object))
    list = &Loaders;
  if (!list) {
    delete object;
    DynamicLibrary::Close(library);
    return nullptr;
  }

  const std::string id = IdentifierOf(object);
  for (auto& r : *list) {
    if (SameIdentifier(IdentifierOf(r.Plugin), id)) {
      // The object's code lives in the library: delete first, then unload.
      delete object;
      DynamicLibrary::Close(library);
      throw HostError(kDuplicateMessage);
    }
  }
  // Loaders may export the optional options function beside PluginEntry;
  // it learns the host's calls at once, before any image operation.
  MvSetOptionsFn setOptions = nullptr;
  if (list == &Loaders) {
    setOptions = reinterpret_cast<MvSetOptionsFn>(DynamicLibrary::Symbol(library, "PluginSetOptions"));
    if (setOptions) {
      try {
        setOptions("", LoaderCalls);
      } catch (...) {
        setOptions = nullptr;
      }
    }
  }
  list->push_back(TPlugin{library, object, setOptions});
  return object;
}

bool TPluginManager::Remove(std::deque<TPlugin>& list, int index) {
  try {
    auto& record = list.at(static_cast<std::size_t>(index));
    MvPlugin* object = record.Plugin;
    if (object) {
      object->Finalize();
      record.Plugin = nullptr;  // never deleted twice, whatever happens next
      delete object;
    }
    list.erase(list.begin() + index);
    return true;
  } catch (...) {
    return false;
  }
}

bool TPluginManager::LoaderTakesOptions(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < Loaders.size() && Loaders[index].SetOptions;
}

bool TPluginManager::SetLoaderOptions(int index, const std::string& options) {
  if (!LoaderTakesOptions(index)) return false;
  try {
    return Loaders[static_cast<std::size_t>(index)].SetOptions(options.c_str(), LoaderCalls);
  } catch (...) {
    return false;
  }
}

bool TPluginManager::RemoveLoader(int index) { return Remove(Loaders, index); }

bool TPluginManager::RemoveFilter(int index) { return Remove(Filters, index); }

bool TPluginManager::LoadPlugins() {
  std::string error;
  const std::string folder = FindPluginFolder(error);
  // No folder means no plug-ins, without a message: the main window warns
  // that no loader and no filter was found.
  return !folder.empty() && LoadPluginsFrom(folder);
}

bool TPluginManager::LoadPluginsFrom(const std::string& requested) {
  std::string folder = requested;
  if (folder.empty()) return false;
  if (folder[0] != '/') folder = CurrentDirectory() + "/" + folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  // The folder is judged and listed through one descriptor, so what is
  // judged is what is entered and listed.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  struct stat st {};
  const Trust folderTrust = ::fstat(dirFd, &st) == 0 ? JudgeTrust(st) : Trust::ForeignOwner;
  if (folderTrust != Trust::Trusted) {
    ::close(dirFd);
    CurrentPrompts().ShowMessage(
        (folderTrust == Trust::WritableByOthers ? kUntrustedFolderMessage : kForeignFolderMessage) + folder,
        MessageIcon::Warning);
    return false;
  }
  if (::fchdir(dirFd) != 0) {
    ::close(dirFd);
    return false;
  }

  // The directory lists names in no stable order; sort them (byte order) so
  // that the filter menu and the winner of a duplicate are the same everywhere.
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::dup(dirFd))) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (EndsWith(name, ".plugin")) names.push_back(std::move(name));
    }
    ::closedir(d);
  }
  if (names.empty()) {
    ::close(dirFd);
    return false;
  }
  std::sort(names.begin(), names.end());

  std::string refused;
  for (const auto& name : names) {
    // A link is judged by the file it names: that is the code that would run.
    if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string path = folder + "/" + name;
    const Trust trust = JudgeTrust(st);
    if (trust != Trust::Trusted) {
      if (!refused.empty()) refused += '\n';
      refused += (trust == Trust::WritableByOthers ? kUntrustedPluginMessage : kForeignPluginMessage) + path;
      continue;
    }
    try {
      LoadPlugin(path);
    } catch (const HostError& e) {
      CurrentPrompts().ShowMessage(e.what(), MessageIcon::Error);
    } catch (...) {
      // A library that throws while it is loaded is skipped; the scan goes on.
    }
  }
  ::close(dirFd);
  if (!refused.empty()) CurrentPrompts().ShowMessage(refused, MessageIcon::Warning);

  // Ask every plug-in to initialise; remove exactly those that refuse.
  auto initialise = [](std::deque<TPlugin>& list) {
    std::vector<int> refused;
    for (std::size_t i = 0; i < list.size(); ++i) {
      bool ok = false;
      try {
        ok = list[i].Plugin->Initialize();
      } catch (...) {
        ok = false;
      }
      if (!ok) refused.push_back(static_cast<int>(i));
    }
    return refused;
  };
  const std::vector<int> refusedLoaders = initialise(Loaders);
  const std::vector<int> refusedFilters = initialise(Filters);
  // From the highest position down, so the positions still to go stay valid.
  for (auto it = refusedLoaders.rbegin(); it != refusedLoaders.rend(); ++it) RemoveLoader(*it);
  for (auto it = refusedFilters.rbegin(); it != refusedFilters.rend(); ++it) RemoveFilter(*it);
  return true;
}

void TPluginManager::RemoveAll() {
  // As removing index 0 until none is left: each object is finalised while it
  // is still registered, then its record goes and the object is deleted.
  for (auto* list : {&Loaders, &Filters}) {
    while (!list->empty()) {
      MvPlugin* object = list->front().Plugin;
      try {
        if (object) object->Finalize();
      } catch (...) {
        // A plug-in that fails to finalise is removed and deleted all the same.
      }
      list->pop_front();
      try {
        delete object;
      } catch (...) {
      }
    }
  }
}

}  // namespace mv
