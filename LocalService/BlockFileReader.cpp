/*
 * Serves reads at any offset of the joined stream: a table of running start offsets leads to the
 * block that holds a position, and pread fetches from that block's file.
 */
#include "BlockFileReader.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

BlockFileReader::BlockFileReader(std::vector<Block> blocks)
    : m_blocks(std::move(blocks))
{
    for (const Block &block : m_blocks) {
        m_starts.push_back(m_size);
        m_size += block.size;
    }
}

BlockFileReader::~BlockFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BlockFileReader::open(int index)
{
    // A failed open is remembered too: the same index keeps failing, without another try, until a
    // different block is asked for.
    if (index == m_index)
        return m_fd >= 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_index = index;
    m_fd = ::open(QFile::encodeName(m_blocks[size_t(index)].path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0)
        posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return m_fd >= 0;
}

qint64 BlockFileReader::read(qint64 offset, char *buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length && offset + done < m_size) {
        const qint64 position = offset + done;
        // The last start not above position picks the block. Sizes 4 and 6 give starts 0 and 4, so
        // position 5 is byte 1 of block 1.
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), position);
        const int index = int(it - m_starts.begin()) - 1;
        if (!open(index))
            return -1;
        const qint64 within = position - m_starts[size_t(index)];
        const qint64 want = std::min(length - done, m_blocks[size_t(index)].size - within);
        const ssize_t got = ::pread(m_fd, buffer + done, size_t(want), within);
        if (got <= 0)
            return -1;
        done += got;
    }
    return done;
}
