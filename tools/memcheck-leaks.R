# Reads the log of `make memcheck` and fails when memory was definitely or possibly lost with a
# frame of the package in the stack of its allocation. R itself keeps memory to the end that
# valgrind may count as lost; only the package's own losses count here.
log <- readLines(commandArgs(TRUE)[1])
body <- sub("^==[0-9]+== ?", "", log)
starts <- grep("are (definitely|possibly) lost in loss record", body)
package_frame <- "veskado\\.so|/src/(entry|estimate|keymap|tracts|kdtree)/"
lost <- Filter(function(start) {
  end <- start
  while (end < length(body) && nzchar(body[end + 1])) end <- end + 1
  any(grepl(package_frame, body[start:end]))
}, starts)
for (start in lost) {
  end <- start
  while (end < length(body) && nzchar(body[end + 1])) end <- end + 1
  writeLines(c(body[start:end], ""))
}
cat(sprintf("memcheck: %d loss records of the package's memory\n", length(lost)))
if (length(lost) > 0) quit(status = 1)
