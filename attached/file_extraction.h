// Writing every file of the attached data below the extraction directory: the parent run's
// walk over the file table. The decoding thread cuts the decoded sequence (stream_decoder.h)
// into files by the size fields of the table and hands each to the writer threads of
// file_writers.h, which create, write and close them; the thread of directories_ahead.h makes
// their directories and opens their files ahead of the writers.
//
// The walk is the one module above the others: it starts and stops the writers and the thread
// working ahead, hands that thread the writers' "has a writer failed?", and after a failure
// it decides the order in which what may not stay is cleared up and the failure reported.
// None of the modules below it calls back up into it or into each other's callers.
#pragma once

enum class ExtractionOutcome {
  Complete,  // every file written, the frame read to its end and its checksum (if any) matched
  Stopped,   // a console event asked the launcher to stop; nothing more was written
  Damaged,   // the decoder refused the stream, or it ended before the files or the frame did
};

// The parent run's walk: creates the extraction directory (new, private to this user) before
// the first file, hands every file of the table to the writer threads, stops after the entry
// marked last, checks that the table was consumed exactly, reads the frame to its end and
// releases the decompression state. Returns only once every file is closed and the writers
// have ended; on Stopped and Damaged the files written so far stay for the caller to remove.
// Every other failure ends the process, leaving what was written: the first in table order,
// with the message and exit code it would have had with the files written one after another.
// whileLastFilesAreWritten, when given, runs on the calling thread once every file is handed
// over, while the writers finish the last ones: work that needs none of the files and must not
// end the process (nothing is reported or removed before the writers have ended).
ExtractionOutcome extractFilesOrAbort(void (*whileLastFilesAreWritten)() = nullptr);
