#pragma once

// Options of a browsing history.
class NDBrowseHistoryConfig
{
public:
    // Whether a pushed search is recorded or only presented on top.
    bool isRecordSearchBrowse() const { return m_recordSearchBrowse; }
    void setRecordSearchBrowse(bool record) { m_recordSearchBrowse = record; }
    // Whether the history writes its content to the console after each change.
    bool isLog() const { return m_log; }
    void setLog(bool log) { m_log = log; }

private:
    bool m_recordSearchBrowse = true;
    bool m_log = false;
};
