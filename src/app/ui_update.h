// What a background task hands to the window thread: the uiUpdate record and the one pending
// slot in which posts are merged until the window thread takes them.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "relay/account_records.h"

namespace varevo {

// An absent field (empty text, no list, no error, false) leaves the window unchanged.
struct uiUpdate {
  std::string Status;                             // new status line text
  std::optional<std::vector<std::string>> Models;  // a fetched model list (empty is not absent)
  std::optional<varevo::Error> Error;             // a failed operation: shown and logged
  bool Done = false;                              // a launch, update or fetch flow ended: the action buttons come back
  // A sign-in ended: the account controls come back. Kept apart from Done so that a sign-in
  // that ends during a launch or update flow never re-enables that flow's buttons.
  bool AccountDone = false;
  int Progress = 0;                               // update progress in percent, when SetProgress
  bool SetProgress = false;
  std::optional<accountEntitlements> Account;     // a freshly loaded relay account
  std::string Provider;                           // the provider Models belong to; empty for the external API
};

// How a background task reports; the main window's post in the program, a recorder in tests.
using updatePoster = std::function<void(const uiUpdate&)>;

// Merges `update` into `slot` field by field: present fields replace the slot's, Done and
// AccountDone once set stay set, the progress is never stored.
void mergeUpdate(uiUpdate& slot, const uiUpdate& update);

// The one pending update, guarded by its own mutex.
class pendingUpdateSlot {
 public:
  void merge(const uiUpdate& update);
  // The merged update; the slot is empty afterwards.
  uiUpdate take();

 private:
  std::mutex mutex_;
  uiUpdate slot_;  // guarded by mutex_
};

}  // namespace varevo
