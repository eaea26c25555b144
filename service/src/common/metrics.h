// The operator's numbers: counted where they happen, served in the
// Prometheus text format on a listener of their own (--metrics-listen).
// Labels take few values: route templates, never paths or identifiers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace metrics {

// One answer sent: its route template ("upload", "scan", …), its status
// and how long the request took from its head to its answer.
void requestAnswered(std::string_view route, unsigned status, double seconds);

void uploadStored();

// One write transaction: how long its commit took and how many calls it
// carried.
void storageCommitted(double seconds, std::size_t batchSize);
void storageFailed();
// Whether the last write transaction failed, and whether the last health
// check found the storage answering (and its writes succeeding).
void storageWritesFailing(bool failing);
void storageAnswers(bool answers);

void connectionOpened();
void connectionClosed();
void connectionRefused();
// Accepting paused for want of a file descriptor.
void acceptPaused();

void audienceSignInFailed();

// Log lines lost: the log's queue was full, or its sink refused them.
void logLinesDropped(std::size_t lines);

// The serving certificate's notAfter, in seconds since 1970: read once at
// start, and exported only when the service itself serves TLS.
void tlsCertificateExpires(long long notAfterSeconds);

// The build: its commit (git describe), and the dates of the published
// lists its hardware catalogue comes from, comma-separated.
const char *buildVersion();
const char *catalogueLists();

// Everything counted so far, as Prometheus text exposition format 0.0.4.
std::string exposition();

} // namespace metrics
