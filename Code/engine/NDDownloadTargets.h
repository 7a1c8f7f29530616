#pragma once

#include <QString>

#include <functional>
#include <memory>

// Which download writes each local target. Two downloads into one path write
// one temporary file, and each checks at its finish only the blocks it wrote
// itself: the first to finish would be reported complete over bytes of the
// other. So a download holds its target from its start until it completes or
// is removed; a pause or a failure keeps the hold, since the temporary file
// keeps the blocks a resume goes on with. Any other download of the target,
// whatever its manager, direction or folder, waits meanwhile: it is told
// once the target is let go and starts again then.
//
// Targets are compared as cleaned absolute paths.
//
// Threads: any. A waiter is told on the thread that lets the target go,
// after the registry's lock is released; it should only queue its start.
class NDDownloadTargets
{
public:
    // Held while a download may write the target; letting it go (or
    // destroying it) tells the downloads that wait.
    class Hold
    {
    public:
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        friend class NDDownloadTargets;
        explicit Hold(QString key) : m_key(std::move(key)) {}
        const QString m_key;
    };

    // The hold of the target when nobody holds it; otherwise nothing, and
    // whenFree runs once, when the download that holds it lets go.
    static std::unique_ptr<Hold> take(const QString &target, std::function<void()> whenFree);
};
