# The command bridge's standard error texts (kelvo_invoke_errors), used by kelvo_theme and kelvo_commands.
kelvo_module(invoke_errors SOURCES src/shell/invoke_errors.cpp DEPS kelvo_log)
