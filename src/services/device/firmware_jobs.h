#pragma once

#include <memory>
#include <optional>

// One firmware job at a time, whichever screen starts it: an update's upload,
// a repartition (its two uploads and the logger's reboot between them) or a
// board's reflash. A second one would interleave with the first in the
// logger's one update slot, or write a board that is being written.
class FirmwareJobs {
public:
    enum class Kind { firmwareUpdate, repartition, reflash };

    // A running job. Copies share it: it ends with the last one, so a step
    // that outlives its screen (an upload under way) keeps it running.
    class Hold {
    public:
        Hold() = default;
        explicit operator bool() const { return bool(m_job); }
        void release() { m_job.reset(); }

    private:
        friend class FirmwareJobs;
        explicit Hold(std::shared_ptr<const Kind> job) : m_job(std::move(job)) {}
        std::shared_ptr<const Kind> m_job;
    };

    // An empty hold while another job runs.
    Hold begin(Kind kind);
    std::optional<Kind> running() const;

private:
    std::weak_ptr<const Kind> m_current;
};
