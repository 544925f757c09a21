#include "app/ui_update.h"

namespace varevo {

void mergeUpdate(uiUpdate& slot, const uiUpdate& update) {
  if (!update.Status.empty()) slot.Status = update.Status;
  if (update.Models) slot.Models = update.Models;
  if (!update.Provider.empty()) slot.Provider = update.Provider;
  if (update.Account) slot.Account = update.Account;
  if (update.Error) slot.Error = update.Error;
  slot.Done = slot.Done || update.Done;
  slot.AccountDone = slot.AccountDone || update.AccountDone;
}

void pendingUpdateSlot::merge(const uiUpdate& update) {
  std::lock_guard lock(mutex_);
  mergeUpdate(slot_, update);
}

uiUpdate pendingUpdateSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, uiUpdate{});
}

}  // namespace varevo
