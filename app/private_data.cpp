/*
 * Lists the places to be made private, each flagged for whether its contents go with it. The data
 * directory and its instance lock and socket are flagged alone; the program's four folders in it,
 * the key folder and each engine storage folder are flagged with contents. An unset data directory
 * or key folder is left out.
 */
#include "app/private_data.h"

#include <string>

#include "app/single_instance.h"
#include "base/app_dirs.h"
#include "platform/windows/tools/standin_state.h"

namespace pw::app {

std::vector<PrivatePlace> program_data_places(const AppPaths& paths,
                                              const std::vector<std::filesystem::path>& engine_storage) {
  std::vector<PrivatePlace> places;
  // Without a data directory, none of the data entries is listed, not even the lock and socket.
  if (paths.app_data) {
    const std::filesystem::path& root = *paths.app_data;
    places.push_back({root, false});
    for (std::string_view folder : {kStudentFolder, kLiveSessionsFolder, kLogsFolder, platform::standin::kStandinFolderName})
      places.push_back({root / folder, true});
    places.push_back({root / std::string(kInstanceLockName), false});
    places.push_back({root / std::string(kInstanceSocketName), false});
  }
  if (paths.key_folder) places.push_back({*paths.key_folder, true});
  for (const auto& folder : engine_storage) places.push_back({folder, true});
  return places;
}

}  // namespace pw::app
