/*
 * Holds the current operator in a pointer that is never null: it starts at a do-nothing instance,
 * and installing nullptr puts that instance back, so callers need no check.
 */
#include "runlog/operator.h"

namespace runlog {

namespace {

Operator g_silent;
Operator* g_operator = &g_silent;

}  // namespace

void Operator::ErrorBox(int16_t, int, std::span<const kxfmt::Arg>) {}
void Operator::Notice(int16_t, int16_t, std::span<const kxfmt::Arg>) {}
int Operator::AbortPoll() { return 0; }
void Operator::Echo(int16_t, std::string_view) {}
void Operator::LogSink(std::string_view) {}

void InstallOperator(Operator* op) { g_operator = op != nullptr ? op : &g_silent; }

Operator& CurrentOperator() { return *g_operator; }

}  // namespace runlog
