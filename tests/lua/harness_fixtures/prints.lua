print("script ran")
