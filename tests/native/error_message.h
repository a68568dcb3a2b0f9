#ifndef VESKADO_TESTS_NATIVE_ERROR_MESSAGE_H_
#define VESKADO_TESTS_NATIVE_ERROR_MESSAGE_H_

#include <string>

// The message of the exception of type E that `call` throws, or a marker that cannot be
// mistaken for a message when it throws none.
template <typename E, typename Call>
std::string MessageOf(Call&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception of the expected type>";
}

#endif  // VESKADO_TESTS_NATIVE_ERROR_MESSAGE_H_
