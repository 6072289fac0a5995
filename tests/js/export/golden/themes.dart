import 'package:flutter/material.dart';
import 'package:blog/constants/colors.dart';

final dark = ThemeData(
  brightness: Brightness.dark,
  useMaterial3: true,
  extensions: const [VColorsTheme.dark],
  scaffoldBackgroundColor: Color(0xFF101010),
  colorScheme: const ColorScheme.dark(
    primary: Color(0xFF1ECC7A),
    surface: Color(0xFF101010),
    onSurface: Color(0xFFAABBCC),
  ),
);

final light = ThemeData(
  brightness: Brightness.light,
  useMaterial3: true,
  extensions: const [VColorsTheme.light],
  scaffoldBackgroundColor: Color(0xFFFAFAFA),
  colorScheme: const ColorScheme.light(
    primary: Color(0x805B8AF5),
    surface: Color(0xFFFAFAFA),
    onSurface: Color(0xFFAABBCC),
  ),
);
