-- A file run first that raises: the script after it must not run.
error("the first file stops here")
