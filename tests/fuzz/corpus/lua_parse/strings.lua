a, b = "\x41\u{7FF}\065", [==[long
]]string]==] --[[ c ]] return a .. b