// Real binary bytes (BENCH_BLOB_PATH, chosen by bench/make_payload) as read-only data of the
// benchmarks' main module, so that the module is as large as a real application's. Nothing
// reads them: they only give the module its size and the compressed stream its contents.
  .section .rdata$bench_blob, "dr"
  .globl benchBlob
benchBlob:
  .incbin BENCH_BLOB_PATH
