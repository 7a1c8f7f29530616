#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Reads a file stored as blocks as one stream of bytes, opening one block
// file at a time; nothing larger than the caller's buffer is held in memory.
class BlockFileReader
{
public:
    struct Block { QString path; qint64 size; };

    explicit BlockFileReader(std::vector<Block> blocks);
    ~BlockFileReader();
    BlockFileReader(const BlockFileReader &) = delete;
    BlockFileReader &operator=(const BlockFileReader &) = delete;

    qint64 size() const { return m_size; }
    // Up to length bytes at offset; -1 on a read failure.
    qint64 read(qint64 offset, char *buffer, qint64 length);

private:
    bool open(int index);

    std::vector<Block> m_blocks;
    std::vector<qint64> m_starts;
    qint64 m_size = 0;
    int m_index = -1;
    int m_fd = -1;
};
