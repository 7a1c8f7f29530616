/*
 * Converts the record of one legacy task to an ordered list of key and value pairs, and reads a
 * record back from a dictionary. Where a key is spelled in both directions, a change on one side
 * must be made on the other too, or the value is lost on the way back. Counters, states and the
 * error code leave as decimal texts, while the flags, direction and userOperType leave as plain
 * values.
 */
#include "TaskStats.h"

#include "NDDictionaryHelper.h"

using LegacyRecordText::addWhenSet;
using LegacyRecordText::textOf;

namespace {

// The 32-bit states widen to qint64 on the way in, so one helper serves them and the counters: a
// task_state of 5 is stored as the text "5".
void addNumberText(OrderedDictionary &pairs, const char *key, qint64 value)
{
    pairs.append({QString::fromLatin1(key), QString::number(value)});
}

} // namespace

TaskStats TaskStats::initWithAttributes(const QVariant &attributes)
{
    TaskStats stats;
    // The ordered pairs made by objectToDictionary are not a QVariantMap, so passing them here
    // unconverted gives a default record.
    if (attributes.typeId() != QMetaType::QVariantMap)
        return stats;
    const QVariantMap d = attributes.toMap();
    // A missing counter reads as 0, the same value the field starts with.
    const auto number = [&d](const char *key) { return nd_longlongValueForKey(d, QString::fromLatin1(key), 0); };
    stats.task_id = textOf(d, QStringLiteral("task_id"));
    stats.parent_task_id = textOf(d, QStringLiteral("parent_task_id"));
    stats.sync_id = textOf(d, QStringLiteral("sync_id"));
    stats.direction = nd_intValueForKey(d, QStringLiteral("direction"), 0);
    stats.is_search_finished = nd_boolValueForKey(d, QStringLiteral("is_search_finished"), false);
    stats.is_dir = nd_boolValueForKey(d, QStringLiteral("is_dir"), false);
    // The fields inherited from LegacyTransferEnds are read here and written by addEnds, outside
    // the key lists of this struct.
    LegacyRecordText::readEnds(stats, d);
    stats.rev = textOf(d, QStringLiteral("rev"));
    // The stored key is "hash", not the field's name; objectToDictionary writes it under the same
    // key.
    stats.fileHash = textOf(d, QStringLiteral("hash"));
    stats.serverPath = textOf(d, QStringLiteral("serverPath"));
    stats.task_state = nd_intValueForKey(d, QStringLiteral("task_state"), 0);
    stats.start_time_ms = number("start_time_ms");
    stats.total_elapsed_ms = number("total_elapsed_ms");
    stats.total_delayed_ms = number("total_delayed_ms");
    stats.files_complete = number("files_complete");
    stats.files_failed = number("files_failed");
    stats.precalc_total_bytes = number("precalc_total_bytes");
    stats.precalc_total_files = number("precalc_total_files");
    stats.total_lost_bytes = number("total_lost_bytes");
    stats.total_transferred_bytes = number("total_transferred_bytes");
    stats.pause_reason = nd_intValueForKey(d, QStringLiteral("pause_reason"), 0);
    // Read as signed: a stored text beyond that range does not come back whole.
    stats.err_code = quint64(number("err_code"));
    stats.server_status_code = textOf(d, QStringLiteral("server_status_code"));
    stats.server_error_code = textOf(d, QStringLiteral("server_error_code"));
    stats.message = textOf(d, QStringLiteral("message"));
    return stats;
}

OrderedDictionary TaskStats::objectToDictionary() const
{
    OrderedDictionary pairs;
    addWhenSet(pairs, "task_id", task_id);
    addWhenSet(pairs, "parent_task_id", parent_task_id);
    addWhenSet(pairs, "sync_id", sync_id);
    pairs.append({QStringLiteral("direction"), direction});
    pairs.append({QStringLiteral("is_search_finished"), is_search_finished});
    pairs.append({QStringLiteral("is_dir"), is_dir});
    LegacyRecordText::addEnds(pairs, *this);
    addWhenSet(pairs, "rev", rev);
    addWhenSet(pairs, "hash", fileHash);
    addWhenSet(pairs, "serverPath", serverPath);
    addNumberText(pairs, "task_state", task_state);
    addNumberText(pairs, "start_time_ms", start_time_ms);
    addNumberText(pairs, "total_elapsed_ms", total_elapsed_ms);
    addNumberText(pairs, "total_delayed_ms", total_delayed_ms);
    addNumberText(pairs, "files_complete", files_complete);
    addNumberText(pairs, "files_failed", files_failed);
    addNumberText(pairs, "precalc_total_bytes", precalc_total_bytes);
    addNumberText(pairs, "precalc_total_files", precalc_total_files);
    addNumberText(pairs, "total_lost_bytes", total_lost_bytes);
    addNumberText(pairs, "total_transferred_bytes", total_transferred_bytes);
    addNumberText(pairs, "start_transferred_bytes", start_transferred_bytes);
    addNumberText(pairs, "pause_reason", pause_reason);
    // Formatted directly because the field is unsigned: addNumberText takes a qint64 and would
    // turn 18446744073709551615 into "-1".
    pairs.append({QStringLiteral("err_code"), QString::number(err_code)});
    addWhenSet(pairs, "server_status_code", server_status_code);
    addWhenSet(pairs, "server_error_code", server_error_code);
    addWhenSet(pairs, "message", message);
    pairs.append({QStringLiteral("userOperType"), userOperType});
    return pairs;
}

TaskStats TaskStats::copy() const
{
    TaskStats other = *this;
    // The defaulted operator== compares this counter as well, so a copy of a record whose counter
    // is 7 holds 0 and is not equal to its source.
    other.transferredDisplayBlock = 0;
    return other;
}
