/*
 * Saves the Game Bar's registry values through RegistryTool, zeroes them, ends its processes, and
 * later puts the values back. disable_game_bar queries each value and turns each answer into a
 * RegistrySnapshot with snapshot_of. It writes 0 to every value it could read and keeps the list.
 * restore_game_bar takes that list and writes back or deletes each value. The held list, guarded
 * by lock_, is the shared state: while it exists disable does nothing, and restore clears it, so
 * calls pair as disable then restore.
 */
#include "lockdown/game_bar.h"

#include <string>

#include "base/debug_log.h"

namespace pw::lockdown {

namespace {

std::string value_detail(std::string_view key, std::string_view name, const std::string& error_text) {
  return "key=" + std::string(key) + " name=" + std::string(name) + " error=" + error_text;
}

}  // namespace

// A failed query gives Unknown; only a DWORD answer sets previous, which restore reads for Value.
RegistrySnapshot snapshot_of(const RegistryValueName& value, const Result<DwordQuery>& query) {
  RegistrySnapshot s{RegistrySnapshot::Prior::Unknown, std::nullopt, value.key, value.name};
  if (!query) return s;
  switch (query->kind) {
    case DwordQuery::Kind::Dword:
      s.prior = RegistrySnapshot::Prior::Value;
      s.previous = query->value;
      break;
    case DwordQuery::Kind::Absent: s.prior = RegistrySnapshot::Prior::Absent; break;
    case DwordQuery::Kind::Unknown: break;
  }
  return s;
}

void GameBar::disable_game_bar() {
  std::lock_guard g(lock_);
  // A second disable before restore would save the zeros it wrote and lose the values that were
  // there before.
  if (snapshot_) return;
  std::vector<RegistrySnapshot> saved;
  for (const RegistryValueName& v : kGameBarValues) {
    Result<DwordQuery> q = registry_.query_dword(v.key, v.name);
    if (!q) student_debug_log("lockdown_game_bar.snapshot_failed", value_detail(v.key, v.name, q.error()));
    saved.push_back(snapshot_of(v, q));
  }
  for (const RegistrySnapshot& s : saved) {
    // A value we could not read would have nothing sound to go back to: leave it as it is.
    if (s.prior == RegistrySnapshot::Prior::Unknown) {
      student_debug_log("lockdown_game_bar.disable_skipped", "key=" + std::string(s.key) + " name=" + std::string(s.name));
      continue;
    }
    if (Status st = registry_.reg_add_dword(s.key, s.name, 0); !st) {
      student_debug_log("lockdown_game_bar.disable_failed", value_detail(s.key, s.name, st.error()));
    }
  }
  // The list is kept even when some writes failed, so restore still handles every value that was
  // read.
  snapshot_ = std::move(saved);
  kill_game_bar_processes("game_bar_disabled");
  student_debug_log("lockdown_game_bar.disabled", "");
}

void GameBar::restore_game_bar() {
  std::optional<std::vector<RegistrySnapshot>> saved;
  {
    std::lock_guard g(lock_);
    // Swapping under the lock empties snapshot_, so a repeated restore finds nothing and a later
    // disable saves afresh; the registry writes then run without the lock.
    saved.swap(snapshot_);
  }
  if (!saved) return;
  for (const RegistrySnapshot& s : *saved) {
    Status st;
    switch (s.prior) {
      case RegistrySnapshot::Prior::Value: st = registry_.reg_add_dword(s.key, s.name, *s.previous); break;
      case RegistrySnapshot::Prior::Absent: st = registry_.reg_delete_value(s.key, s.name); break;
      case RegistrySnapshot::Prior::Unknown: continue;
    }
    if (!st) student_debug_log("lockdown_game_bar.restore_failed", value_detail(s.key, s.name, st.error()));
  }
  student_debug_log("lockdown_game_bar.restored", "");
}

void GameBar::kill_game_bar_processes(std::string_view reason) {
  for (std::string_view image : kGameBarImages) {
    auto run = registry_.taskkill_image(image);
    if (!run) {
      student_debug_log("lockdown_game_bar.taskkill_failed",
                        "reason=" + std::string(reason) + " image=" + std::string(image) + " error=" + run.error());
    }
  }
}

std::optional<std::vector<RegistrySnapshot>> GameBar::snapshot() const {
  std::lock_guard g(lock_);
  return snapshot_;
}

}  // namespace pw::lockdown
