#pragma once
#include "config/DataFolders.h"

#include <cstdint>
#include <string>

namespace ft {

class CUpdateItem;

// Where this machine's channel comes from.
enum class ChannelSource { Default, User, Administrator };

// What decides who gets which update on this machine, read once per check: nothing of it is
// ever sent anywhere.
struct OfferContext {
    std::string machineId; // empty when there is none (machineIdProblem says why)
    std::string machineIdProblem;
    std::string channel = "stable";
    ChannelSource channelSource = ChannelSource::Default;
    bool earlyUpdates = false; // EarlyUpdates=1 in the user's Config: any share above 0 is 100
    std::int64_t now = 0;      // seconds since 1970, UTC
    // Whether a held-back item gets its reason in words (check --explain); without, only the
    // kind, which is what the counts need and costs a check of many items nothing.
    bool withReasons = true;

    // The machine's settings: Channel of the common Config when the administrator set it, else
    // the user's, else "stable"; the user's EarlyUpdates; the machine id; `now` from the
    // application's clock.
    static OfferContext ForMachine(const DataFolders& folders, std::int64_t now);
};

// The machine's channel with its source, as the settings dialog shows it.
struct MachineChannel {
    std::string name = "stable";
    ChannelSource source = ChannelSource::Default;
};
MachineChannel ReadMachineChannel(const DataFolders& folders);

// A channel name: letters, digits and '-', not empty.
bool IsChannelName(const std::string& name);

// Why an item that applies to this machine is held back. Each rule has its kind; a new rule
// (an administrator's policy) adds its kind here and one call in DecideOffer.
enum class HeldBackKind { None, Channel, Rollout };

struct OfferVerdict {
    HeldBackKind kind = HeldBackKind::None;
    std::string text; // why, for check --explain; empty when offered or not asked for
    bool Offered() const { return kind == HeldBackKind::None; }
    // "rollout", "channel": the word check --explain puts before the text.
    const char* KindName() const;
};

// Whether this machine is offered the item (which already applies to it: version, product,
// system), or which rule holds it back and why. The one function that decides: the wizard, the
// counts (and so the tray and D-Bus) and check --explain all take its answer through the check.
OfferVerdict DecideOffer(const CUpdateItem& item, const OfferContext& context);

} // namespace ft
