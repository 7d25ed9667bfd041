/*
 * Admits one firmware job at a time by keeping only a weak pointer, so the slot frees itself with
 * the last Hold.
 */
#include "services/device/firmware_jobs.h"

FirmwareJobs::Hold FirmwareJobs::begin(Kind kind)
{
    if (!m_current.expired())
        return Hold();
    auto job = std::make_shared<const Kind>(kind);
    m_current = job;
    return Hold(std::move(job));
}

std::optional<FirmwareJobs::Kind> FirmwareJobs::running() const
{
    if (const std::shared_ptr<const Kind> job = m_current.lock())
        return *job;
    return std::nullopt;
}
