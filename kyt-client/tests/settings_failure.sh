#!/bin/sh
# A settings failure ends kyt-client with status 255 and one level-3 line.
client=$1
# ZEMO_TEST_EMULATOR: set only in the cross build's test run.
out=$(${ZEMO_TEST_EMULATOR:-} "$client" -r bridge -c /nonexistent/cfg 2>&1)
rc=$?
expected='<3>throw, GlobalSettings::parseConfigFile(): config-file (/nonexistent/cfg) GlobalSettings::parseConfigFile(): config file not found'
[ "$rc" -eq 255 ] || { echo "exit status $rc, expected 255"; exit 1; }
[ "$out" = "$expected" ] || { echo "output: $out"; exit 1; }
