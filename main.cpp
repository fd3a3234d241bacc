/*
 * Enters the platform's RunKestrelon, which never returns; the process ends inside it.
 */
#include "program/app.h"

int main() { kestrelon::program::RunKestrelon(); }
