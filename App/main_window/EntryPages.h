#pragma once

#include "Entry.h"

#include <QList>

#include <algorithm>

// A listed folder's records, kept as the pages they came in. A later page
// joins as it is, without moving its records: one list growing page by page
// moved every record of the page into it, copied the whole list again each
// time it outgrew its block, and left the page's emptied records to be
// destroyed, which for a folder of thousands of items was most of what its
// opening cost. Records are read by their index across the pages.
class EntryPages
{
public:
    class const_iterator
    {
    public:
        const_iterator(const EntryPages *pages, qsizetype page, qsizetype offset)
            : m_pages(pages), m_page(page), m_offset(offset)
        {
        }
        const Entry &operator*() const { return m_pages->m_pages.at(m_page).at(m_offset); }
        const Entry *operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_offset == m_pages->m_pages.at(m_page).size()) {
                ++m_page;
                m_offset = 0;
            }
            return *this;
        }
        bool operator==(const const_iterator &other) const
        {
            return m_page == other.m_page && m_offset == other.m_offset;
        }

    private:
        const EntryPages *m_pages;
        qsizetype m_page;
        qsizetype m_offset;
    };

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    const Entry &at(qsizetype index) const
    {
        const qsizetype page = pageOf(index);
        return m_pages.at(page).at(index - m_starts.at(page));
    }
    Entry &operator[](qsizetype index)
    {
        const qsizetype page = pageOf(index);
        return m_pages[page][index - m_starts.at(page)];
    }

    // Empty pages are not kept, so every page holds at least one record.
    void append(QList<Entry> page)
    {
        if (page.isEmpty())
            return;
        m_starts.append(m_size);
        m_size += page.size();
        m_pages.append(std::move(page));
    }
    void clear()
    {
        m_pages.clear();
        m_starts.clear();
        m_size = 0;
    }

    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, m_pages.size(), 0}; }

private:
    qsizetype pageOf(qsizetype index) const
    {
        Q_ASSERT(index >= 0 && index < m_size);
        // Most folders come in one page; otherwise the last page starting at
        // or before the index.
        if (m_starts.size() == 1)
            return 0;
        return std::upper_bound(m_starts.cbegin(), m_starts.cend(), index) - m_starts.cbegin() - 1;
    }

    QList<QList<Entry>> m_pages;
    QList<qsizetype> m_starts;   // each page's first index
    qsizetype m_size = 0;
};
