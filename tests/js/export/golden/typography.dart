import 'package:flutter/material.dart';
import 'package:flutter_screenutil/flutter_screenutil.dart';
import 'package:blog/constants/colors.dart';

abstract class VTextStyle {
  static TextStyle get body => TextStyle(
    fontFamily: 'IBM Plex Sans',
    fontSize: 16.sp,
    fontWeight: FontWeight.w400,
    color: VColors.muted,
    height: 1.4,
  );

  static TextStyle get caption => TextStyle(
    fontFamily: 'Inter',
    fontSize: 12.5.sp,
    fontWeight: FontWeight.w600,
    letterSpacing: -0.4,
    height: 1.2,
  );
}
