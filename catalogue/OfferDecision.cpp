#include "catalogue/OfferDecision.h"

#include "catalogue/Rollout.h"
#include "catalogue/UpdateItem.h"
#include "platform/ProfileStore.h"
#include "platform/TextCompare.h"

#include <cstdio>
#include <optional>

namespace ft {

namespace {

constexpr const char* kConfig = "Config";
constexpr const char* kStable = "stable";

std::string SourceText(ChannelSource source)
{
    switch (source) {
    case ChannelSource::Administrator:
        return "Config in the common Freshtrack.INI";
    case ChannelSource::User:
        return "Config in the user's Freshtrack.INI";
    case ChannelSource::Default:
        break;
    }
    return "no Channel is set";
}

// Held back by a rule; the words are made only when the caller wants them.
template <typename Words>
std::optional<OfferVerdict> HeldBack(const OfferContext& context, HeldBackKind kind, Words words)
{
    return OfferVerdict{kind, context.withReasons ? std::string(words()) : std::string()};
}

// The item is for the stable channel (no Channel) or for the machine's.
std::optional<OfferVerdict> ChannelRule(const CUpdateItem& item, const OfferContext& context)
{
    const std::string& channel = item.GetChannel();
    if (channel.empty() || EqualsIgnoreCaseMb(channel, kStable) || EqualsIgnoreCaseMb(channel, context.channel))
        return std::nullopt;
    if (!IsChannelName(channel))
        return HeldBack(context, HeldBackKind::Channel, [&] {
            return "Channel \"" + channel + "\" is not a channel name (letters, digits and - only)";
        });
    return HeldBack(context, HeldBackKind::Channel, [&] {
        return "the update is for " + channel + ", this machine is on " + context.channel + " ("
            + SourceText(context.channelSource) + ")";
    });
}

// A staged rollout offers the update to the machines whose place is below the share in force.
std::optional<OfferVerdict> RolloutRule(const CUpdateItem& item, const OfferContext& context)
{
    if (!item.HasRollout())
        return std::nullopt;
    // Makers give many items the same value: it is read once while it repeats.
    struct Parsed {
        bool valid = false;
        std::string text;
        bool ok = false;
        RolloutPlan plan;
        std::string why;
    };
    thread_local Parsed last;
    if (!last.valid || last.text != item.GetRollout()) {
        last.valid = false;
        last.text = item.GetRollout();
        last.plan = {};
        last.why.clear();
        last.ok = ParseRollout(last.text, last.plan, last.why);
        last.valid = true;
    }
    const RolloutPlan& plan = last.plan;
    const std::string& why = last.why;
    if (!last.ok)
        return HeldBack(context, HeldBackKind::Rollout,
                        [&] { return "Rollout \"" + item.GetRollout() + "\" cannot be read: " + why; });
    std::optional<RolloutStep> next;
    const double share = ShareAt(plan, context.now, &next);
    const auto shareText = [&share, &next] {
        return "the update is offered to " + ShareText(share) + " %"
            + (next ? " (" + ShareText(next->percent) + " % from " + UtcText(next->at) + ")" : std::string());
    };
    if (share <= 0)
        return HeldBack(context, HeldBackKind::Rollout, shareText);
    // Early updates take any share that has begun; a halt (0) stays a halt.
    if (share >= 100 || context.earlyUpdates)
        return std::nullopt;
    if (context.machineId.empty())
        return HeldBack(context, HeldBackKind::Rollout, [&] { return context.machineIdProblem + ", " + shareText(); });
    const double place = MachinePlace(context.machineId, item.GetRplId(), item.GetSection(), item.GetVersion());
    if (place < share)
        return std::nullopt;
    return HeldBack(context, HeldBackKind::Rollout, [&] {
        char placeText[16];
        // Shown rounded down, so that a place shown below the share is one that is offered.
        std::snprintf(placeText, sizeof placeText, "%.2f", static_cast<double>(static_cast<long>(place * 100)) / 100);
        return std::string("this machine's place is ") + placeText + ", " + shareText();
    });
}

} // namespace

const char* OfferVerdict::KindName() const
{
    switch (kind) {
    case HeldBackKind::Channel:
        return "channel";
    case HeldBackKind::Rollout:
        return "rollout";
    case HeldBackKind::None:
        break;
    }
    return "offered";
}

bool IsChannelName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

MachineChannel ReadMachineChannel(const DataFolders& folders)
{
    MachineChannel channel;
    // The administrator's word wins; a value that is no channel name still fixes the channel,
    // as stable, rather than letting the user's setting through.
    if (std::string common = profile::GetString(folders.commonIni, kConfig, "Channel"); !common.empty()) {
        channel.source = ChannelSource::Administrator;
        if (IsChannelName(common))
            channel.name = common;
        return channel;
    }
    if (std::string user = profile::GetString(folders.userIni, kConfig, "Channel"); IsChannelName(user)) {
        channel.source = ChannelSource::User;
        channel.name = user;
    }
    return channel;
}

OfferContext OfferContext::ForMachine(const DataFolders& folders, std::int64_t now)
{
    OfferContext context;
    if (!ReadMachineId(context.machineId, context.machineIdProblem))
        context.machineId.clear();
    const MachineChannel channel = ReadMachineChannel(folders);
    context.channel = channel.name;
    context.channelSource = channel.source;
    context.earlyUpdates = profile::GetInt(folders.userIni, kConfig, "EarlyUpdates", 0) == 1;
    context.now = now;
    return context;
}

OfferVerdict DecideOffer(const CUpdateItem& item, const OfferContext& context)
{
    // The rules in the order they are told; the first that holds the item back decides.
    for (auto rule : {ChannelRule, RolloutRule})
        if (std::optional<OfferVerdict> held = rule(item, context))
            return *held;
    return {};
}

} // namespace ft
