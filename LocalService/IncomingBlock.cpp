#include "IncomingBlock.h"

#include "MetaDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace {

// Large enough to keep the per-slice cost small, small enough that little is
// left for the last byte.
constexpr qsizetype SliceSize = 512 * 1024;

} // namespace

IncomingBlock::IncomingBlock(const QString &digest, const QString &path, QThreadPool *helpers)
    : m_digest(digest)
    , m_path(path)
    , m_helpers(helpers)
{
    if (m_path.isEmpty()) {
        m_failed = true;
        return;
    }
    // A slice is handed over at the read that reaches SliceSize, so it ends a little past it.
    m_filling.reserve(SliceSize + 64 * 1024);
    if (QFileInfo::exists(m_path))
        return;
    QDir().mkpath(QFileInfo(m_path).path());
    m_temporary = m_path + QStringLiteral(".part-") + randomToken(4);
    m_file.setFileName(m_temporary);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        m_failed = true;
}

IncomingBlock::~IncomingBlock()
{
    waitForSlice();
    m_file.close();
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
}

void IncomingBlock::append(const char *data, qsizetype size)
{
    m_size += size;
    // An oversized body is refused by the route; none of it is kept.
    if (m_failed || m_size > ContentHash::BlockSize) {
        m_failed = true;
        return;
    }
    m_filling.append(data, size);
    if (m_filling.size() >= SliceSize)
        handOver();
}

bool IncomingBlock::commit()
{
    waitForSlice();
    if (!m_failed && !m_filling.isEmpty() && !store(m_filling))
        m_failed = true;
    if (m_failed)
        return false;
    const bool matches = m_hasher.result() == m_digest;
    if (m_temporary.isEmpty())
        return matches && QFileInfo::exists(m_path);
    m_file.close();
    const bool written = m_file.error() == QFileDevice::NoError;
    // Renaming never replaces: a block placed meanwhile by another request stays as it is.
    if (!matches || !written || !QFile::rename(m_temporary, m_path)) {
        QFile::remove(m_temporary);
        m_temporary.clear();
        return matches && written && QFileInfo::exists(m_path);
    }
    m_temporary.clear();
    return true;
}

bool IncomingBlock::store(const QByteArray &slice)
{
    m_hasher.addData(slice.constData(), slice.size());
    return m_temporary.isEmpty() || m_file.write(slice) == slice.size();
}

void IncomingBlock::handOver()
{
    waitForSlice();
    if (m_failed)
        return;
    // The two buffers take turns, so no slice costs a fresh allocation.
    std::swap(m_filling, m_handed);
    m_filling.truncate(0);
    auto task = std::make_shared<std::packaged_task<bool()>>([this] { return store(m_handed); });
    m_pending = task->get_future();
    if (!m_helpers || !m_helpers->tryStart([task] { (*task)(); }))
        (*task)();
}

void IncomingBlock::waitForSlice()
{
    if (m_pending.valid() && !m_pending.get())
        m_failed = true;
}
